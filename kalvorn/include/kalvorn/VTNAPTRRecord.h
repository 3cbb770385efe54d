// A NAPTR record as the host application gives it: the replacement name and the
// transport, order and preference. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTNAPTRRecord : public platform::foundation::NSObject {
public:
    // Transport: 1 TLS, 2 TCP, 3 UDP.
    static std::shared_ptr<VTNAPTRRecord> initWithTarget(std::string target, std::uint64_t transport,
                                                         std::uint64_t order, std::uint64_t preference);

    const std::string& target() const { return m_sTarget; }
    std::uint64_t transport() const { return m_ullTransport; }
    std::uint64_t order() const { return m_ullOrder; }
    std::uint64_t preference() const { return m_ullPreference; }

    // "<VTNAPTRRecord: 0x...> " and the four properties.
    std::string description() const override;

private:
    VTNAPTRRecord() = default;

    std::string m_sTarget;
    std::uint64_t m_ullTransport = 0;
    std::uint64_t m_ullOrder = 0;
    std::uint64_t m_ullPreference = 0;
};
