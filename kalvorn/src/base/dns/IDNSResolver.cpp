#include "base/dns/IDNSResolver.h"

#include "base/Log.h"

namespace vantorkit {

IDNSResolver::IDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS)
    : m_spCoreFacilities(std::move(coreFacilities)), m_bAllowTLS(allowTLS)
{
}

IDNSResolver::~IDNSResolver()
{
    VT_LOG_DEBUG << "IDNSResolver::~IDNSResolver()[" << static_cast<const void*>(this) << "]";
}

}  // namespace vantorkit
