// fuzz-lib: kalvorn_static
// What a proxy auto-configuration script answers ("PROXY h:p; SOCKS h:p; DIRECT"),
// and proxy server texts as the environment gives them: every proxy entry read has
// a host, and DIRECT entries none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/proxy/PacEvaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::proxy;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const CProxyDictionary& entry : ParsePacAnswer(input)) {
        if ((entry.type == CProxyDictionary::eNONE) != entry.host.empty()) {
            std::abort();
        }
    }
    if (const auto server = ParseProxyServer(input)) {
        if (server->host.empty()) {
            std::abort();
        }
    }
    return 0;
}
