// kalvorn-cli client: a client and an HTTP user made through the native API, the user
// started and stopped, the client shut down, each event the host hears printed as a
// line (see Host.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Command.h"
#include "Host.h"

namespace kalvorn_cli {
namespace {

using namespace vantorkit;

int Failed(const char* step)
{
    std::fprintf(stderr, "kalvorn-cli client: %s did not happen within %lld s\n", step,
                 static_cast<long long>(CHost::kStepLimit.count()));
    return 1;
}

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
    const CScratchDirectory directory;
    if (directory.Path().empty()) {
        std::fprintf(stderr, "kalvorn-cli client: cannot make a data directory under /tmp\n");
        return 1;
    }

    CHost host;
    std::shared_ptr<CClient> client = CClient::Create(MakeClientConfiguration(directory.Path()), &host, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr);
    if (!client) {
        std::fprintf(stderr, "kalvorn-cli client: the client could not be made\n");
        return 1;
    }
    std::printf("client made\n");
    client->Start();

    const CHost::UserCreation creation = host.CreateHTTPUser(client, userId);
    std::shared_ptr<IUser> created = creation.user;
    int status = 0;
    if (!creation.answered) {
        status = Failed("the user's creation");
    } else if (!created) {
        std::fprintf(stderr, "kalvorn-cli client: the user was refused, reason %u\n", creation.refusal);
        status = 1;
    } else {
        created->AddRegistrationListener(&host);
        created->Start();
        if (!host.DrainUntil("all local registrations")) {
            status = Failed("registration");
        } else {
            created->Stop();
            if (!host.DrainUntil("local unregistration complete")) {
                status = Failed("unregistration");
            }
        }
        created->RemoveRegistrationListener(&host);
        created.reset();
    }
    client->Shutdown(true);
    client.reset();
    if (!host.DrainUntil("client shut down")) {
        status = Failed("the client's shutdown");
    }
    return status;
}

const CommandRegistration registration{
    "client", "[--user ID]",
    "makes a client and an HTTP user, starts and stops the user, shuts down; prints what the host hears",
    &RunClient};

}  // namespace
}  // namespace kalvorn_cli
