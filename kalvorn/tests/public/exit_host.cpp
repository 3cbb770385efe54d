// A host that returns from main at a chosen point of a client's life, without waiting
// for anything the library still does, and exits with a status of its own: the process
// must end with that status, no signal and no sanitizer report.
//
//     exit_host MODE [SERVICE-URL TOKEN ADDRESS]
//
// MODE: client (right after creating the client), create (a user asked for, not waited
// for), user (a user started), shutdown (a user started, shutdown(true) just before
// returning), reset (a user started, the client let go of just before returning), and,
// with a call service, call (a call established), call-shutdown (the same with
// shutdown(true)), dialling (a call started, not waited for).
#include <kalvorn/Kalvorn.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

const std::map<std::string, int> kModes = {{"client", 3}, {"create", 4},         {"user", 5},      {"shutdown", 6},
                                           {"reset", 7},  {"call", 8},           {"call-shutdown", 9},
                                           {"dialling", 10}};

// Removes the client's folder when main returns, after the client (declared later) is gone.
struct FolderRemoval {
    const char* folder;
    ~FolderRemoval()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto mode = argc >= 2 ? kModes.find(argv[1]) : kModes.end();
    const bool needsService = mode != kModes.end() && mode->second >= 8;
    if (mode == kModes.end() || argc != (needsService ? 5 : 2)) {
        std::fprintf(stderr, "usage: exit_host MODE [SERVICE-URL TOKEN ADDRESS]\n");
        return 2;
    }
    const std::string name = mode->first;
    const int status = mode->second;
    char directory[] = "/tmp/exit-host-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return 1;
    }
    const FolderRemoval removal{directory};
    VTClient::setLogLevel(VTLogLevelError);
    const std::shared_ptr<platform::dispatch::Queue> mainQueue = platform::dispatch::Queue::main();

    auto delegate = std::make_shared<VTClientDelegate>();
    std::shared_ptr<VTClient> client =
        VTClient::initWithConfiguration(VTClientConfiguration::initWithDataDirectory(directory), delegate, nullptr);
    if (!client) {
        return 1;
    }
    if (name == "client") {
        return status;
    }

    auto http = VTHTTPUserConfiguration::init();
    http->setEnabled(true);
    http->setHTTPClientConfiguration(VTHTTPClientConfiguration::init());
    auto configuration = VTUserConfiguration::init();
    configuration->setHTTPUserConfiguration(http);
    std::shared_ptr<VTUser> user;
    client->createUserWithConfiguration(
        configuration, [&user](std::shared_ptr<VTUser> made, std::shared_ptr<const platform::foundation::NSError>) {
            user = made;
        });
    if (name == "create") {
        return status;
    }
    mainQueue->runUntil([&] { return user != nullptr; }, 15s);
    if (!user) {
        return 1;
    }
    auto registration = std::make_shared<VTUserRegistrationDelegate>();
    bool registered = false;
    registration->userDidRegisterWithAllServers = [&registered](std::shared_ptr<VTUser>) { registered = true; };
    user->setRegistrationDelegate(registration);
    user->start();
    if (name == "user") {
        return status;
    }
    if (name == "shutdown") {
        client->shutdown(true);
        return status;
    }
    if (name == "reset") {
        client.reset();
        return status;
    }

    // Calls are made once the user has registered.
    mainQueue->runUntil([&] { return registered; }, 15s);
    const std::shared_ptr<VTCallService> callService = registered ? user->callService() : nullptr;
    if (!callService) {
        return 1;
    }
    auto info = VTCallCreationInfo::init();
    info->setCallType(VTCallTypeHTTPMeetMe);
    info->setServiceGatewayURL(argv[2]);
    info->setAuthorizationToken(argv[3]);
    info->setRemoteAddress(argv[4]);
    const std::shared_ptr<VTCall> call = callService->createCallWithInfo(info);
    if (!call) {
        return 1;
    }
    bool established = false;
    auto callDelegate = std::make_shared<VTCallDelegate>();
    callDelegate->callDidEstablish = [&established](std::shared_ptr<VTCall>) { established = true; };
    call->setDelegate(callDelegate);
    call->start();
    if (name == "dialling") {
        return status;
    }
    mainQueue->runUntil([&] { return established; }, 60s);
    if (!established) {
        return 1;
    }
    if (name == "call-shutdown") {
        client->shutdown(true);
    }
    return status;
}
