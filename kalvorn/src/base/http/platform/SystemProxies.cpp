#include "base/http/platform/SystemProxies.h"

namespace vantorkit {

void GetSystemProxiesForURL(const std::string&, const std::function<void(const std::vector<CProxyInfo>&)>& completion)
{
    if (!completion) {
        return;
    }
    // No system proxy settings are read yet.
    completion({});
}

}  // namespace vantorkit
