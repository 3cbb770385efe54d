// A NAPTR record as the host application gives it: the replacement name and the
// transport, order and preference. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTNAPTRRecord : public platform::foundation::NSObject {
public:
    // The object's state, defined inside the library.
    struct Impl;

    ~VTNAPTRRecord() override;

    // Transport: 1 TLS, 2 TCP, 3 UDP.
    static std::shared_ptr<VTNAPTRRecord> initWithTarget(std::string target, std::uint64_t transport,
                                                         std::uint64_t order, std::uint64_t preference);

    const std::string& target() const;
    std::uint64_t transport() const;
    std::uint64_t order() const;
    std::uint64_t preference() const;

    // "<VTNAPTRRecord: 0x...> " and the four properties.
    std::string description() const override;

private:
    VTNAPTRRecord();

    std::unique_ptr<Impl> m_pImpl;
};
