// An SRV record as the host application gives it: the target's host name, its port,
// priority and weight. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTSRVRecord : public platform::foundation::NSObject {
public:
    static std::shared_ptr<VTSRVRecord> initWithHostname(std::string hostname, std::uint64_t port,
                                                         std::uint64_t priority, std::uint64_t weight);

    const std::string& hostname() const { return m_sHostname; }
    std::uint64_t port() const { return m_ullPort; }
    std::uint64_t priority() const { return m_ullPriority; }
    std::uint64_t weight() const { return m_ullWeight; }

private:
    VTSRVRecord() = default;

    std::string m_sHostname;
    std::uint64_t m_ullPort = 0;
    std::uint64_t m_ullPriority = 0;
    std::uint64_t m_ullWeight = 0;
};
