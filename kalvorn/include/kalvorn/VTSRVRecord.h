// An SRV record as the host application gives it: the target's host name, its port,
// priority and weight. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTSRVRecord : public platform::foundation::NSObject {
public:
    // The object's state, defined inside the library.
    struct Impl;

    ~VTSRVRecord() override;

    static std::shared_ptr<VTSRVRecord> initWithHostname(std::string hostname, std::uint64_t port,
                                                         std::uint64_t priority, std::uint64_t weight);

    const std::string& hostname() const;
    std::uint64_t port() const;
    std::uint64_t priority() const;
    std::uint64_t weight() const;

private:
    VTSRVRecord();

    std::unique_ptr<Impl> m_pImpl;
};
