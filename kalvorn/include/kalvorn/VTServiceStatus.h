// Whether one service of a user is enabled and, when it is not, why. Immutable.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

class VTServiceStatus : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTServiceStatus() override;

    // 0 when the service is enabled; 1 not available, 2 being configured, up to 5.
    std::uint64_t disabledReason() const;
    bool enabled() const;

    // Equal reasons; the hash is the reason.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    std::size_t hash() const override;

private:
    VTServiceStatus();

    std::unique_ptr<Impl> m_pImpl;
};
