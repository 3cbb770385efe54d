// A host application in miniature, built with the public header directory alone and
// linked with libkalvorn alone: log level and handler, a client configured with media
// limits and an archived security policy, on a private delegate queue, shut down; the
// error domain. Prints "ok" and exits 0, or names what failed.
#include <kalvorn/Kalvorn.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int Fail(const std::string& what)
{
    std::fprintf(stderr, "host program: %s\n", what.c_str());
    return 1;
}

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int shutdowns = 0;
    std::thread::id shutdownThread;
    std::vector<std::string> lines;
};

int Run(const std::string& directory)
{
    VTClient::setLogLevel(static_cast<VTLogLevel>(7));
    if (VTClient::logLevel() != VTLogLevelError) {
        return Fail("log level 7 does not read back as 0");
    }
    Heard heard;
    VTClient::setLogLevel(VTLogLevelInfo);
    VTClient::setLogHandler([&heard](VTLogLevel level, std::optional<std::string>, std::string message) {
        std::lock_guard<std::mutex> lock(heard.mutex);
        heard.lines.push_back(std::to_string(level) + " " + message);
    });

    auto delegate = std::make_shared<VTClientDelegate>();
    delegate->clientDidShutdown = [&heard](std::shared_ptr<VTClient>) {
        std::lock_guard<std::mutex> lock(heard.mutex);
        ++heard.shutdowns;
        heard.shutdownThread = std::this_thread::get_id();
        heard.changed.notify_all();
    };
    const std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("host delegate");
    std::thread::id queueThread;
    bool marked = false;
    const auto mark = [&] {
        std::lock_guard<std::mutex> lock(heard.mutex);
        marked = true;
        heard.changed.notify_all();
    };
    queue->async([&] {
        queueThread = std::this_thread::get_id();
        mark();
    });

    // The product's names from the bundle, media limits on the media framework's settings, a
    // security policy that went through an archive.
    platform::foundation::NSBundle::mainBundle()->setInfoDictionary(
        {{"CFBundleName", "Host"}, {"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "7"}});
    const std::shared_ptr<VTClientConfiguration> configuration = VTClientConfiguration::initWithDataDirectory(directory);
    if (configuration->userAgentName() != "Host/1.0 (7; Norvane VTK; iPhone)") {
        return Fail("user agent " + configuration->userAgentName());
    }
    configuration->mediaConfiguration()->videoConfiguration()->setAnyNetworkBandwidthLimitKbps(2000);
    configuration->mediaConfiguration()->audioConfiguration()->setDtmfPayloadType(101);
    const std::shared_ptr<VTSecurityPolicyConfiguration> policy = VTSecurityPolicyConfiguration::init();
    policy->setMinimumPermittedTLSProtocolVersion(2);
    platform::foundation::NSCoder archive;
    policy->encodeWithCoder(archive);
    platform::foundation::NSCoder reader = platform::foundation::NSCoder::initForReadingFromData(archive.encodedData());
    configuration->setSecurityPolicyConfiguration(VTSecurityPolicyConfiguration::initWithCoder(reader));
    if (configuration->securityPolicyConfiguration()->minimumPermittedTLSProtocolVersion() != 2 || reader.error()) {
        return Fail("the security policy did not come back from its archive");
    }

    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(configuration, delegate, queue);
    if (!client) {
        return Fail("no client");
    }
    const platform::foundation::NSObject* object = client.get();
    if (dynamic_cast<const VTClient*>(object) == nullptr || object->className() != "VTClient") {
        return Fail("the client is not known by its type");
    }
    client->shutdown(true);
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        if (!heard.changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard.shutdowns > 0; })) {
            return Fail("no clientDidShutdown");
        }
        marked = false;
    }
    client.reset();
    // Whatever the queue still held has run once this block runs.
    queue->async(mark);
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        if (!heard.changed.wait_for(lock, std::chrono::seconds(10), [&] { return marked; })) {
            return Fail("the delegate queue does not run");
        }
        if (heard.shutdowns != 1 || heard.shutdownThread != queueThread) {
            return Fail("clientDidShutdown arrived " + std::to_string(heard.shutdowns) +
                        " times, or not on the delegate queue");
        }
        bool created = false;
        for (const std::string& line : heard.lines) {
            created = created || line.rfind("2 ", 0) == 0;
        }
        if (!created) {
            return Fail("no info line reached the log handler");
        }
    }
    VTClient::setLogHandler(nullptr);

    const std::shared_ptr<const platform::foundation::NSError> error = VTMakeError(100, 0, "", 0, "", 30);
    if (error->domain() != VTErrorDomain || error->localizedDescription() != "Could not connect to the server." ||
        error->userInfo().size() != 2 || error->userInfo().count(VTSecondsUntilRetryKey) != 1) {
        return Fail("VTMakeError: " + error->description());
    }
    platform::foundation::NSBundle::mainBundle()->setLocalizedStrings(
        "Localizable", {{"SSL Handshake failed", "TLS handshake failed"}});
    if (VTErrorDescriptionForCode(738) != "TLS handshake failed") {
        return Fail("the bundle's translation is not used");
    }
    return 0;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/kalvorn-public-host-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) {
        return Fail("no data directory");
    }
    const int status = Run(directory);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    if (status == 0) {
        std::printf("ok\n");
    }
    return status;
}
