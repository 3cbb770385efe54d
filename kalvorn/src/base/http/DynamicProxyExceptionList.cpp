#include "base/http/DynamicProxyExceptionList.h"

namespace vantorkit {

void CDynamicProxyExceptionList::Add(const std::string& endpoint)
{
    CAutoSyncLock guard(m_Lock);
    m_Endpoints.insert(endpoint);
}

bool CDynamicProxyExceptionList::Contains(const std::string& endpoint)
{
    CAutoSyncLock guard(m_Lock);
    return m_Endpoints.count(endpoint) != 0;
}

void CDynamicProxyExceptionList::Clear()
{
    CAutoSyncLock guard(m_Lock);
    m_Endpoints.clear();
}

}  // namespace vantorkit
