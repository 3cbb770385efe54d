// The entry class of the library for a host application. One VTClient owns one
// native client for its whole life: it sets up the media framework, creates and
// starts the native client, creates and removes users, shuts the client down, and
// carries the process-wide log level and log handler.
//
// Everything the client reports reaches its delegate on the delegate queue named
// at creation (the main queue when none is named, which runs only while the host
// pumps it: platform::dispatch::Queue::main()->drain() or runUntil()), in the
// order the library queued it. Methods may be called from any thread. Failures are
// NSErrors of VTErrorDomain (VTError.h); a retry delay the service gives in milliseconds
// reaches the host under VTSecondsUntilRetryKey rounded up to whole seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VTLogLevel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

class VTCertificateManager;
class VTClient;
class VTClientConfiguration;
class VTDownloadService;
class VTMediaServicesInstance;
class VTUser;
class VTUserConfiguration;

// Implemented by the host: fill the slots it wants; an empty slot receives nothing.
struct VTClientDelegate : platform::foundation::NSObject {
    // The native client has finished its shutdown.
    std::function<void(std::shared_ptr<VTClient> client)> clientDidShutdown;
    // A user was created; sent before the creation's completion handler runs.
    std::function<void(std::shared_ptr<VTClient> client, std::shared_ptr<VTUser> user)> client_didCreateUser;
    // A user was removed from the client.
    std::function<void(std::shared_ptr<VTClient> client, std::shared_ptr<VTUser> user)> client_didRemoveUser;
};

class VTClient : public platform::foundation::NSObject {
public:
    using UserCompletionHandler =
        std::function<void(std::shared_ptr<VTUser> user, std::shared_ptr<const platform::foundation::NSError> error)>;

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // Creates and starts the native client; null without a configuration or when the
    // native client cannot be made. A null queue means the main queue.
    static std::shared_ptr<VTClient> initWithConfiguration(std::shared_ptr<VTClientConfiguration> configuration,
                                                           std::weak_ptr<VTClientDelegate> delegate,
                                                           std::shared_ptr<platform::dispatch::Queue> delegateQueue);
    // Refused: null.
    static std::shared_ptr<VTClient> init();

    // Letting go of the last reference shuts the native client down at once (without
    // waiting for its users, as shutdown(false)) when the host has not, and returns once the
    // library's threads are done, so that a host may return from main right after. It
    // returns within 10 seconds, whatever the service does: a shutdown(true) still under way
    // has the first 5 of them to end the users' sessions at the service, then what is still
    // in flight is cut off. What was pending (calls' requests, a user's creation) hears
    // error 8 on the delegate queue; nothing else reaches the delegate after. A client kept
    // in a global or a static object is let go of the same way when the process ends, before
    // the library stops its own threads.
    ~VTClient() override;

    // The handler is required (an empty one goes to the assertion handler) and runs on
    // the delegate queue with the user or with an error; once the client is shutting down,
    // at once with error 8.
    void createUserWithConfiguration(std::shared_ptr<VTUserConfiguration> configuration,
                                     UserCompletionHandler completionHandler);
    // The delegate hears client_didRemoveUser once the native client has removed it. Requests
    // of the user's calls still pending hear error 9 at once.
    void removeUser(std::shared_ptr<VTUser> user, bool gracefulRemove);
    // The delegate hears clientDidShutdown once the native client has shut down (graceful:
    // after its users have ended their sessions at the service). Requests of calls still
    // pending hear error 8 at once. Only the first call counts.
    void shutdown(bool graceful);
    // Has the core bring its timers forward; false when it could not be asked in time.
    bool prepareForBackgroundInterval(double seconds);
    // Whether the host's audio session is active; ignored while cellular call
    // detection is on (each user then watches the audio session itself).
    void audioSessionDidBecomeActive(bool active);
    // Not supported in this edition: always null.
    std::shared_ptr<platform::foundation::NSObject> processRemoteNotification(
        const std::map<std::string, std::string>& notification);

    std::shared_ptr<VTClientDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VTClientDelegate> delegate);
    std::shared_ptr<platform::dispatch::Queue> delegateQueue() const;
    std::shared_ptr<VTMediaServicesInstance> mediaServices() const;
    // No such objects exist in this edition: null, null and nothing.
    std::shared_ptr<VTCertificateManager> certificateManager() const { return nullptr; }
    std::shared_ptr<VTDownloadService> downloadService() const { return nullptr; }
    std::optional<std::vector<std::shared_ptr<platform::foundation::NSObject>>> configuredCipherSuites() const
    {
        return std::nullopt;
    }

    // Process-wide. Levels 1, 2 and 3 are kept, any other becomes 0 (error).
    static VTLogLevel logLevel();
    static void setLogLevel(VTLogLevel level);
    // Receives every line of the library, on the thread that wrote it; without a
    // handler lines go to standard error as "tag: message" or "message".
    static VTLogHandler logHandler();
    static void setLogHandler(VTLogHandler handler);
    // "4.39.1 (605.1.10 Build 1244)".
    static std::string versionString();
    // A line of the media framework: to the handler, or to standard error.
    static void log(VTLogLevel level, std::optional<std::string> tag, std::string msg);

private:
    VTClient();

    std::unique_ptr<Impl> m_pImpl;
};
