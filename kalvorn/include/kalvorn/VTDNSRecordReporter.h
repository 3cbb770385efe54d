// The base of the reporters through which the host application answers a name lookup
// that was handed to it: each reporter answers one request, of the delegator that its
// token names, and may be called on any thread. A reporter whose delegator has gone,
// or whose request is no longer the current one, reports nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTDNSRecordReporter : public platform::foundation::NSObject {
public:
    // The object's state, defined inside the library.
    struct Impl;

    static std::shared_ptr<VTDNSRecordReporter> initWithToken(std::uint64_t token);
    ~VTDNSRecordReporter() override;

    // The identity of the delegator that asked.
    std::uint64_t token() const;

    // "<VTDNSRecordReporter: 0x...> " and the token.
    std::string description() const override;

protected:
    explicit VTDNSRecordReporter(std::uint64_t token);

private:
    std::unique_ptr<Impl> m_pImpl;
};
