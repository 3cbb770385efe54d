// kalvorn-cli client: a client and an HTTP user made through the host API, the user
// started and stopped, the client shut down, each event the host hears printed as a
// line (see HostProgram.h).
#include <string>

#include "Command.h"
#include "HostProgram.h"
#include "LogOption.h"

namespace kalvorn_cli {
namespace {

int RunClient(int argc, char** argv)
{
    CLogOption log;
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        if (!(CLogOption::Takes(argument) ? log.Read(arguments, argument) : arguments.Unexpected(argument))) {
            return UsageError("client", arguments.Reason());
        }
    }
    CHostProgram host("client", log);
    host.Start();
    return host.Finish(0);
}

const std::string kHelp = std::string("makes a client and an HTTP user, starts and stops the user, shuts down; prints "
                                      "what the host hears (the host API names its HTTP users itself); ") +
                          CLogOption::kHelp;
const CommandRegistration registration{"client", CLogOption::kUsage, kHelp.c_str(), &RunClient};

}  // namespace
}  // namespace kalvorn_cli
