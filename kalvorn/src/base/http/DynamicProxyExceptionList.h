// The process-wide set of "host:port" endpoints to reach without the system proxy.
// Any thread; every operation holds the list's lock.
#pragma once

#include <set>
#include <string>

#include "base/SyncLock.h"

namespace vantorkit {

class CDynamicProxyExceptionList {
public:
    // The endpoint text is CEndpointInfo::GetHostAndPort(true): the port always present.
    void Add(const std::string& endpoint);
    bool Contains(const std::string& endpoint);
    void Clear();

private:
    CSyncLock m_Lock;
    std::set<std::string> m_Endpoints;
};

}  // namespace vantorkit
