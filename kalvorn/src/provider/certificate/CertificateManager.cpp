#include "provider/certificate/CertificateManager.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, const TrustStoreStateLogItem& item)
{
    if (item.m_pHolder == nullptr || !*item.m_pHolder) {
        return os << "No certificate manager!";
    }
    return os << "Private trust store " << ((*item.m_pHolder)->IsPrivateTrustStoreEnabled() ? "enabled" : "disabled")
              << ".";
}

}  // namespace vantorkit
