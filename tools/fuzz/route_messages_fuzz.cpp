// fuzz-lib: kalvorn_static
// Routing messages (rtnetlink) into the reader of links, addresses and default routes, and the
// state read from them into the choice of the interface that leads to the internet.
#include <cstddef>
#include <cstdint>

#include "platform/network/NetworkReachability.h"
#include "platform/network/RouteMessages.h"

using namespace platform::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KernelNetworkState state;
    ReadRouteMessages(data, size, state);
    InternetInterfaceName(state);
    StatusOf(state);
    return 0;
}
