// kalvorn-cli client: a client and an HTTP user made through the host API, the user
// started and stopped, the client shut down, each event the host hears printed as a
// line (see HostProgram.h).
#include <string>

#include "Command.h"
#include "HostProgram.h"

namespace kalvorn_cli {
namespace {

int RunClient(int argc, char** argv)
{
    std::string userId = "demo";
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        if (argument != "--user") {
            arguments.Unexpected(argument);
            break;
        }
        if (!arguments.Value(argument, userId)) {
            break;
        }
        if (userId.empty()) {
            arguments.Refuse("--user takes a non-empty ID");
            break;
        }
    }
    if (!arguments.Reason().empty()) {
        return UsageError("client", arguments.Reason());
    }
    CHostProgram host("client");
    host.Start();
    return host.Finish(0);
}

const CommandRegistration registration{
    "client", "[--user ID]",
    "makes a client and an HTTP user, starts and stops the user, shuts down; prints what the host hears (the "
    "host API names its HTTP users itself: ID is checked and kept for older command lines)",
    &RunClient};

}  // namespace
}  // namespace kalvorn_cli
