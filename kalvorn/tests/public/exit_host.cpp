// A host that returns from main at a chosen point of a client's life, without waiting
// for anything the library still does, and exits with a status of its own: the process
// must end with that status, no signal and no sanitizer report.
//
//     exit_host POINT [--serial-queue] [--keep OBJECT:WHERE]... [--wait] [SERVICE-URL TOKEN ADDRESS]
//
// POINT: client (right after creating the client), create (a user asked for, not waited
// for), user (a user started), shutdown (a user started, shutdown(true) just before
// returning), reset (a user started, the client let go of just before returning), and,
// with a call service, call (a call established), call-shutdown (the same with
// shutdown(true)), dialling (a call started, not waited for).
// --serial-queue: the client's delegate queue is a serial queue of the host's, not the main queue.
// --keep OBJECT:WHERE keeps one more reference to the queue, client, user, service (the
// user's call service) or call in a global (global) or a function-local static (static),
// which the process's end destroys after main has returned; queue:start makes the serial
// queue in a global's initialiser, before main.
// --wait: prints "ready" before the last step and waits for a line on standard input (the
// test stops the service meanwhile).
#include <kalvorn/Kalvorn.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

using namespace std::chrono_literals;
using platform::dispatch::Queue;

namespace {

const std::map<std::string, int> kPoints = {{"client", 3}, {"create", 4},         {"user", 5},      {"shutdown", 6},
                                            {"reset", 7},  {"call", 8},           {"call-shutdown", 9},
                                            {"dialling", 10}};

// Held by globals: destroyed after main has returned, after the library's own exit handlers.
std::shared_ptr<Queue> g_pStartQueue = std::getenv("EXIT_HOST_QUEUE_AT_START") ? Queue::serial("start") : nullptr;
std::shared_ptr<Queue> g_pQueue;
std::shared_ptr<VTClient> g_pClient;
std::shared_ptr<VTUser> g_pUser;
std::shared_ptr<VTCallService> g_pService;
std::shared_ptr<VTCall> g_pCall;

// Held by a function-local static, made when first kept: destroyed before the exit handlers
// the library registered earlier.
template <class T>
void KeepInStatic(const std::shared_ptr<T>& object)
{
    static std::shared_ptr<T> kept;
    kept = object;
}

// Removes the client's folder when main returns, after the client (declared later) is gone.
struct FolderRemoval {
    const char* folder;
    ~FolderRemoval()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// What the delegates have heard, from whichever queue they run on. Held by the handlers too:
// on a serial queue they may still run after main has returned.
class Heard {
public:
    enum Mark { kMade, kRegistered, kEstablished, kMarks };

    void Set(Mark mark, std::shared_ptr<VTUser> user = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Marks[mark] = true;
            if (user) {
                m_pUser = std::move(user);
            }
        }
        m_Changed.notify_all();
    }
    bool Wait(const std::shared_ptr<Queue>& queue, Mark mark, std::chrono::seconds limit)
    {
        const auto marked = [&] {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Marks[mark];
        };
        if (queue == Queue::main()) {
            return queue->runUntil(marked, limit);
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return m_Marks[mark]; });
    }
    std::shared_ptr<VTUser> User()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pUser;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Marks[kMarks] = {};
    std::shared_ptr<VTUser> m_pUser;
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: exit_host POINT [--serial-queue] [--keep OBJECT:WHERE]... [--wait] "
                 "[SERVICE-URL TOKEN ADDRESS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto point = argc >= 2 ? kPoints.find(argv[1]) : kPoints.end();
    if (point == kPoints.end()) {
        return Usage();
    }
    const std::string name = point->first;
    const int status = point->second;
    bool serialQueue = false;
    bool wait = false;
    std::map<std::string, std::string> keep;  // object -> global, static or start
    int next = 2;
    for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
        const std::string option = argv[next];
        if (option == "--serial-queue") {
            serialQueue = true;
        } else if (option == "--wait") {
            wait = true;
        } else if (option == "--keep" && next + 1 < argc) {
            const std::string what = argv[++next];
            const auto colon = what.find(':');
            if (colon == std::string::npos) {
                return Usage();
            }
            keep[what.substr(0, colon)] = what.substr(colon + 1);
        } else {
            return Usage();
        }
    }
    const bool needsService = status >= 8;
    if (argc - next != (needsService ? 3 : 0)) {
        return Usage();
    }
    const char* const* service = argv + next;
    const auto kept = [&](const std::string& object, const auto& value) {
        const auto found = keep.find(object);
        if (found == keep.end()) {
            return;
        }
        if (found->second == "static") {
            KeepInStatic(value);
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::shared_ptr<Queue>>) {
            (found->second == "start" ? g_pStartQueue : g_pQueue) = value;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::shared_ptr<VTClient>>) {
            g_pClient = value;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::shared_ptr<VTUser>>) {
            g_pUser = value;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::shared_ptr<VTCallService>>) {
            g_pService = value;
        } else {
            g_pCall = value;
        }
    };

    char directory[] = "/tmp/exit-host-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return 1;
    }
    const FolderRemoval removal{directory};
    VTClient::setLogLevel(VTLogLevelError);
    std::shared_ptr<Queue> queue = Queue::main();
    if (serialQueue) {
        queue = keep.count("queue") != 0 && keep["queue"] == "start" ? g_pStartQueue : Queue::serial("exit-host");
        if (!queue) {
            return Usage();
        }
    }
    kept("queue", queue);
    const auto heard = std::make_shared<Heard>();

    auto delegate = std::make_shared<VTClientDelegate>();
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(
        VTClientConfiguration::initWithDataDirectory(directory), delegate, serialQueue ? queue : nullptr);
    if (!client) {
        return 1;
    }
    kept("client", client);
    if (name == "client") {
        return status;
    }

    auto http = VTHTTPUserConfiguration::init();
    http->setEnabled(true);
    http->setHTTPClientConfiguration(VTHTTPClientConfiguration::init());
    auto configuration = VTUserConfiguration::init();
    configuration->setHTTPUserConfiguration(http);
    client->createUserWithConfiguration(
        configuration, [heard](std::shared_ptr<VTUser> created, std::shared_ptr<const platform::foundation::NSError>) {
            heard->Set(Heard::kMade, std::move(created));
        });
    if (name == "create") {
        return status;
    }
    const std::shared_ptr<VTUser> user = heard->Wait(queue, Heard::kMade, 15s) ? heard->User() : nullptr;
    if (!user) {
        return 1;
    }
    kept("user", user);
    kept("service", user->callService());
    auto registration = std::make_shared<VTUserRegistrationDelegate>();
    registration->userDidRegisterWithAllServers = [heard](std::shared_ptr<VTUser>) {
        heard->Set(Heard::kRegistered);
    };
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
    const std::shared_ptr<VTCallService> callService =
        heard->Wait(queue, Heard::kRegistered, 15s) ? user->callService() : nullptr;
    if (!callService) {
        return 1;
    }
    auto info = VTCallCreationInfo::init();
    info->setCallType(VTCallTypeHTTPMeetMe);
    info->setServiceGatewayURL(service[0]);
    info->setAuthorizationToken(service[1]);
    info->setRemoteAddress(service[2]);
    const std::shared_ptr<VTCall> call = callService->createCallWithInfo(info);
    if (!call) {
        return 1;
    }
    kept("call", call);
    auto callDelegate = std::make_shared<VTCallDelegate>();
    callDelegate->callDidEstablish = [heard](std::shared_ptr<VTCall>) { heard->Set(Heard::kEstablished); };
    call->setDelegate(callDelegate);
    call->start();
    if (name == "dialling") {
        return status;
    }
    if (!heard->Wait(queue, Heard::kEstablished, 60s)) {
        return 1;
    }
    if (wait) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return 1;
        }
    }
    if (name == "call-shutdown") {
        client->shutdown(true);
    }
    return status;
}
