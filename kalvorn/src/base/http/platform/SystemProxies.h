// The proxies the system's settings name for a URL.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/http/ProxyInfo.h"

namespace vantorkit {

// Calls the completion once with the proxies, in order; an empty list means no
// proxy. Nothing is called for an empty completion.
void GetSystemProxiesForURL(const std::string& url, const std::function<void(const std::vector<CProxyInfo>&)>& completion);

}  // namespace vantorkit
