// fuzz-lib: kalvorn_static
// fuzz-seeds: sip
// A call's remote address as the service may send it: the post-dial split and the
// remote number never crash or overread, and each comes from the address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "provider/interface/call/DialableAddress.h"
#include "provider/interface/call/ProviderCall.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    vantorkit::CProviderCall call(nullptr, "FUZZ", nullptr);
    call.SetDomain("example.com");
    call.SetExactDomainMatch(size % 2 == 0);
    call.SetRemoteAddress(address);
    const std::string remote = call.GetRemoteAddress();
    const std::string postDial = call.GetPostDialSequence();
    if (remote.size() + postDial.size() != address.size()) {
        std::abort();
    }
    if (!postDial.empty() && postDial[0] != ',' && postDial[0] != ';') {
        std::abort();
    }
    vantorkit::CCallDetails details;
    call.GetSessionDetails(details);
    if (details.m_sRemoteAddress != remote || remote.find(details.m_sRemoteNumber) == std::string::npos) {
        std::abort();
    }
    (void)vantorkit::IsDialableAddress(address, "EXAMPLE.com", false);
    return 0;
}
