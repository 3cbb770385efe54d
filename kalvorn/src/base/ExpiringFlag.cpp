#include "base/ExpiringFlag.h"

#include "base/CurrentTime.h"

namespace vantorkit {

void CExpiringFlag::Set()
{
    m_nSet = 1;
    m_llSetTimeMs = static_cast<std::int64_t>(CurrentTimeMilliseconds());
}

bool CExpiringFlag::IsSet()
{
    if (!m_nSet) {
        return false;
    }
    if (static_cast<std::int64_t>(CurrentTimeMilliseconds()) - m_llSetTimeMs > m_llDurationMs) {
        m_nSet = 0;
        return false;
    }
    return true;
}

}  // namespace vantorkit
