// Whether one service of a user is enabled and, when it is not, why. Immutable.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CServiceStatus;
}

class VTServiceStatus : public platform::foundation::NSObject {
public:
    // Null for a null record.
    static std::shared_ptr<VTServiceStatus> initWithNativeServiceStatus(const vantorkit::CServiceStatus* status);

    // 1 to 5 stay as they are, anything else is 0.
    static std::uint64_t mapDisabledReason(std::int32_t reason);

    // 0 when the service is enabled; 1 not available, 2 being configured, up to 5.
    std::uint64_t disabledReason() const { return m_unDisabledReason; }
    bool enabled() const { return m_unDisabledReason == 0; }

    // Equal reasons; the hash is the reason.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    std::size_t hash() const override;

private:
    VTServiceStatus() = default;

    std::uint64_t m_unDisabledReason = 0;
};
