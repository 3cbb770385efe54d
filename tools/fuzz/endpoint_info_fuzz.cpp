// fuzz-lib: kalvorn_static
// URLs into CEndpointInfo: never a crash or overread, and the parts always come from the URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/http/EndpointInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const vantorkit::CEndpointInfo endpoint(url);
    if (endpoint.GetURL() != url || endpoint.GetPath().empty() || endpoint.GetPath()[0] != '/') {
        std::abort();
    }
    if (url.find(endpoint.GetHost()) == std::string::npos) {
        std::abort();
    }
    if (endpoint.GetPath() != "/" && url.find(endpoint.GetPath()) == std::string::npos) {
        std::abort();
    }
    const std::string forced = endpoint.GetHostAndPort(true);
    const std::string plain = endpoint.GetHostAndPort(false);
    if (forced.compare(0, endpoint.GetHost().size(), endpoint.GetHost()) != 0 || plain.size() > forced.size()) {
        std::abort();
    }
    return 0;
}
