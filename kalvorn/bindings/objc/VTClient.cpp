#include "bindings/objc/VTClientImpl.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "api/APIUtils.h"
#include "api/ClientConfiguration.h"
#include "api/User.h"
#include "api/UserConfiguration.h"
#include "api/tavel/Client_Tavel.h"
#include "base/Log.h"
#include "bindings/objc/VTClientConfigurationImpl.h"
#include "bindings/objc/VTClientInternal.h"
#include "bindings/objc/VTMediaEngineLogProvider.h"
#include "bindings/objc/VTNativeErrors.h"
#include "bindings/objc/VTUserConfigurationImpl.h"
#include "bindings/objc/VTUserImpl.h"
#include "bindings/objc/internal/ClientListener.h"
#include "bindings/objc/internal/HostLogSink.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTMediaConfiguration.h"
#include "platform/foundation/AssertionHandler.h"
#include "platform/pellumar/VTMediaServices.h"
#include "platform/system/ProcessEnd.h"

using platform::dispatch::Queue;
using platform::foundation::NSObject;
using vantorkit::CClient;
using vantorkit::IUser;

namespace {

constexpr char kClassName[] = "VTClient_Tavel";
// Resolutions from this value up name none: the record's value stays.
constexpr std::int64_t kVideoResolutionCount = 8;
// What letting go of a client waits at most until the library's threads are done, and of
// that what a shutdown already under way (the host's graceful one) has to finish at the
// service before what is still in flight is cut off.
constexpr std::chrono::milliseconds kLetGoWait{10000};
constexpr std::chrono::milliseconds kGracefulLetGoWait{5000};

std::once_flag g_ClassLoad;
// Created once, never destroyed: the media framework may log until the process ends.
std::shared_ptr<VTMediaEngineLogProvider>* g_pMediaLogProvider = nullptr;

// The clients alive; never destroyed, as the process's end reads it.
struct LiveClients {
    std::mutex mutex;
    std::vector<std::weak_ptr<VTClient>> clients;
};
LiveClients* g_pLiveClients = nullptr;

// At the process's end, before the library's exit handlers stop what a client uses: the
// clients still alive (held by a global) are let go of as their last reference would be.
void LetGoOfLiveClientsAtExit()
{
    std::vector<std::shared_ptr<VTClient>> alive;
    {
        std::lock_guard<std::mutex> lock(g_pLiveClients->mutex);
        for (const std::weak_ptr<VTClient>& client : g_pLiveClients->clients) {
            if (std::shared_ptr<VTClient> locked = client.lock()) {
                alive.push_back(std::move(locked));
            }
        }
    }
    for (const std::shared_ptr<VTClient>& client : alive) {
        VTClient::Impl::letGo(*client);
    }
}

// What the class does once per process, before any client exists; every entry point comes here.
void LoadClass()
{
    std::call_once(g_ClassLoad, [] {
        g_pMediaLogProvider = new std::shared_ptr<VTMediaEngineLogProvider>(VTMediaEngineLogProvider::init());
        vantorkit::objc::InstallHostLogSink();
        g_pLiveClients = new LiveClients();
        platform::system::AtProcessEnd(LetGoOfLiveClientsAtExit);
    });
}

// The media framework's level follows the host's.
void SetMediaLogLevel()
{
    VTMediaServicesInstance::setLogLevel(VTMediaEngineLogProvider::convertFromVTLogLevel(VTClient::logLevel()));
}

std::int32_t ToInt32(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

namespace vantorkit::objc {

CMediaConfiguration WithHostMediaLimits(CMediaConfiguration limits, const VTVoIPConfigurationAudio* audio,
                                        const VTVoIPConfigurationVideo* video)
{
    // Absent audio or video settings read as 0, as the host's nil objects would.
    limits.m_nAnyNetworkBandwidthLimit = ToInt32(video ? video->anyNetworkBandwidthLimitKbps() : 0);
    limits.m_nCellularBandwidthLimit = ToInt32(video ? video->cellularNetworkBandwidthLimitKbps() : 0);
    limits.m_nDTMFPayloadType = ToInt32(audio ? audio->dtmfPayloadType() : 0);
    const std::int64_t resolution = video ? video->maxVideoResolution() : 0;
    if (resolution < kVideoResolutionCount) {
        limits.m_nMaxVideoResolution = ToInt32(resolution);
    }
    return limits;
}

}  // namespace vantorkit::objc

std::shared_ptr<VTClient> VTClient::initWithConfiguration(std::shared_ptr<VTClientConfiguration> configuration,
                                                          std::weak_ptr<VTClientDelegate> delegate,
                                                          std::shared_ptr<Queue> delegateQueue)
{
    LoadClass();
    if (!configuration) {
        VT_LOG_ERROR << kClassName << "::initWithConfiguration() A client needs a configuration";
        return nullptr;
    }
    std::shared_ptr<VTClient> client(new VTClient());
    if (!Impl::initialize(*client, configuration, std::move(delegate), std::move(delegateQueue))) {
        return nullptr;
    }
    return client;
}

std::shared_ptr<VTClient> VTClient::init() { return nullptr; }

VTClient::VTClient() : m_pImpl(std::make_unique<Impl>()) {}

bool VTClient::Impl::initialize(VTClient& client, const std::shared_ptr<VTClientConfiguration>& configuration,
                                std::weak_ptr<VTClientDelegate> delegate, std::shared_ptr<Queue> delegateQueue)
{
    Impl& impl = *client.m_pImpl;
    impl.m_Delegate.store(std::move(delegate));
    impl.m_pDelegateQueue = delegateQueue ? std::move(delegateQueue) : Queue::main();
    impl.m_pListener = new vantorkit::objc::CClientListener(weakFrom(&client), impl.m_pDelegateQueue);

    VTMediaServicesInstance::setLogProvider(*g_pMediaLogProvider);
    SetMediaLogLevel();
    const std::shared_ptr<VTMediaConfiguration> media = configuration->mediaConfiguration();
    const std::shared_ptr<VTVoIPConfigurationAudio> audio = media ? media->audioConfiguration() : nullptr;
    const std::shared_ptr<VTVoIPConfigurationVideo> video = media ? media->videoConfiguration() : nullptr;
    impl.m_pMediaServices =
        VTMediaServicesProvider::instance()->newProviderInstanceWithAudio(audio, video, impl.m_pDelegateQueue);

    const std::shared_ptr<vantorkit::CClientConfiguration> record =
        VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, impl.m_pMediaServices->nativeEngine());
    record->m_MediaConfiguration =
        vantorkit::objc::WithHostMediaLimits(record->m_MediaConfiguration, audio.get(), video.get());

    impl.m_pClient = CClient::Create(*record, impl.m_pListener, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
    if (!impl.m_pClient) {
        VT_LOG_ERROR << kClassName << "::initWithConfiguration() The native client could not be made";
        return false;
    }
    impl.m_bCellularCallDetectionEnabled = configuration->cellularCallDetectionEnabled();
    impl.m_bAudioSessionActivated = impl.m_bCellularCallDetectionEnabled;
    {
        std::lock_guard<std::mutex> lock(g_pLiveClients->mutex);
        std::erase_if(g_pLiveClients->clients, [](const std::weak_ptr<VTClient>& live) { return live.expired(); });
        g_pLiveClients->clients.push_back(weakFrom(&client));
    }
    impl.m_pClient->Start();
    return true;
}

VTClient::~VTClient() { Impl::letGo(*this); }

void VTClient::Impl::letGo(VTClient& client)
{
    Impl& impl = *client.m_pImpl;
    std::map<std::uint64_t, UserCompletionHandler> creations;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        if (std::exchange(impl.m_bLetGo, true)) {
            return;
        }
        creations.swap(impl.m_PendingCreations);
    }
    if (impl.m_pListener != nullptr) {
        if (impl.m_pClient) {
            impl.m_pClient->RemoveListener(impl.m_pListener);
        }
        delete impl.m_pListener;
        impl.m_pListener = nullptr;
        if (impl.m_pClient) {
            impl.m_pClient->EndApplicationCallbacks();
        }
    }
    finishUsersCalls(client, VTErrorCodeClientShutDown);
    // Creations the native client can no longer report: their handlers hear that the client
    // has been shut down, on the delegate queue as every answer.
    for (auto& [creation, handler] : creations) {
        answerCreation(impl, std::move(handler));
    }
    if (!impl.m_pClient) {
        return;
    }
    // A native client let go of while it runs would end its core thread's timers from this
    // thread: a client the host did not shut down is shut down now, without waiting for its
    // users. Its threads may still reach what the host destroys next (returning from main):
    // this returns once they are done. A graceful shutdown under way gets its share of the
    // wait, then what it still waits for from the service is given up.
    impl.m_pClient->Shutdown(false);
    if (impl.m_pClient->WaitForShutdown(kGracefulLetGoWait)) {
        return;
    }
    impl.m_pClient->CutShutdownShort();
    if (!impl.m_pClient->WaitForShutdown(kLetGoWait - kGracefulLetGoWait)) {
        VT_LOG_ERROR << kClassName << "::~VTClient() The client's threads were still running after "
                     << kLetGoWait.count() << " ms";
    }
}

void VTClient::Impl::answerCreation(const Impl& impl, UserCompletionHandler handler)
{
    if (handler) {
        impl.m_pDelegateQueue->async(
            [handler = std::move(handler)] { handler(nullptr, VTMakeError(VTErrorCodeClientShutDown)); });
    }
}

void VTClient::createUserWithConfiguration(std::shared_ptr<VTUserConfiguration> configuration,
                                           UserCompletionHandler completionHandler)
{
    LoadClass();
    if (!completionHandler) {
        platform::foundation::AssertionHandler::handleFailure(
            "-[VTClient createUserWithConfiguration:completionHandler:]", kClassName, 182,
            "Invalid parameter not satisfying: handler != nil");
    }
    const vantorkit::CUserConfiguration native = configuration
                                                     ? VTUserConfiguration::Impl::nativeConfiguration(*configuration)
                                                     : vantorkit::CUserConfiguration();
    // The native client holds the client weakly: a host that lets go of the client lets it
    // shut down, and the handler then hears that (see the destructor).
    std::uint64_t creation = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_pImpl->m_Lock);
        creation = ++m_pImpl->m_ulLastCreation;
        m_pImpl->m_PendingCreations.emplace(creation, std::move(completionHandler));
    }
    std::weak_ptr<VTClient> weakClient = weakFrom(this);
    const bool started = m_pImpl->m_pClient->CreateUser(
        native, [weakClient, creation](const std::shared_ptr<IUser>& user,
                                       const std::shared_ptr<vantorkit::CUserFailure>& failure) {
            const std::shared_ptr<VTClient> client = weakClient.lock();
            if (!client) {
                return;
            }
            UserCompletionHandler handler = client->m_pImpl->takeCreation(creation);
            std::shared_ptr<VTUser> created;
            std::shared_ptr<const platform::foundation::NSError> error;
            if (failure) {
                error = vantorkit::objc::VTMakeError(*failure);
            } else {
                created = Impl::addNativeUser(*client, user);
            }
            if (handler) {
                handler(created, error);
            }
        });
    // Refused once the client is shutting down: the handler hears so at once.
    if (!started) {
        Impl::answerCreation(*m_pImpl, m_pImpl->takeCreation(creation));
    }
}

VTClient::UserCompletionHandler VTClient::Impl::takeCreation(std::uint64_t creation)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const auto found = m_PendingCreations.find(creation);
    if (found == m_PendingCreations.end()) {
        return nullptr;
    }
    UserCompletionHandler handler = std::move(found->second);
    m_PendingCreations.erase(found);
    return handler;
}

void VTClient::removeUser(std::shared_ptr<VTUser> user, bool gracefulRemove)
{
    LoadClass();
    const std::shared_ptr<IUser> native = user ? VTUser::Impl::nativeUser(*user) : nullptr;
    bool known = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_pImpl->m_Lock);
        known = native && m_pImpl->m_UserMap.count(native) != 0;
    }
    // What its calls were asked can no longer happen: answered before their ends.
    if (known) {
        VTUser::Impl::finishCalls(*user, VTErrorCodeCancelled);
    }
    m_pImpl->m_pClient->RemoveUser(native, gracefulRemove);
}

void VTClient::shutdown(bool graceful)
{
    LoadClass();
    Impl::finishUsersCalls(*this, VTErrorCodeClientShutDown);
    m_pImpl->m_pClient->Shutdown(graceful);
}

bool VTClient::prepareForBackgroundInterval(double seconds)
{
    LoadClass();
    // Truncated to whole milliseconds; what does not fit the native count is cut to it.
    const double milliseconds = seconds * 1000.0;
    std::uint32_t interval = 0;
    if (milliseconds >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        interval = std::numeric_limits<std::uint32_t>::max();
    } else if (milliseconds >= 1.0) {
        interval = static_cast<std::uint32_t>(std::trunc(milliseconds));
    }
    return m_pImpl->m_pClient->PrepareForBackgroundInterval(interval);
}

void VTClient::audioSessionDidBecomeActive(bool active)
{
    LoadClass();
    if (m_pImpl->m_bCellularCallDetectionEnabled) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_pImpl->m_Lock);
    m_pImpl->m_bAudioSessionActivated = active;
    for (const auto& [user, wrapper] : m_pImpl->m_UserMap) {
        user->SetMediaResourceAvailability(active);
    }
}

std::shared_ptr<NSObject> VTClient::processRemoteNotification(const std::map<std::string, std::string>&)
{
    LoadClass();
    VT_LOG_DEBUG << kClassName << "::-[VTClient processRemoteNotification:]() Not implemented";
    return nullptr;
}

std::shared_ptr<VTUser> VTClient::Impl::addNativeUser(VTClient& client, const std::shared_ptr<IUser>& user)
{
    if (!user) {
        return nullptr;
    }
    Impl& impl = *client.m_pImpl;
    std::shared_ptr<VTUser> wrapper = VTUser::Impl::initWithSharedPointer(
        user, impl.m_pMediaServices ? impl.m_pMediaServices->nativeEngine() : nullptr,
        impl.m_bCellularCallDetectionEnabled, impl.m_pDelegateQueue);
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        user->SetMediaResourceAvailability(impl.m_bAudioSessionActivated);
        // An entry that exists for the native user stays as it is.
        impl.m_UserMap.emplace(VTUser::Impl::nativeUser(*wrapper), wrapper);
    }
    const std::shared_ptr<VTClientDelegate> listener = client.delegate();
    if (listener && listener->client_didCreateUser) {
        listener->client_didCreateUser(sharedFrom(&client), wrapper);
    }
    return wrapper;
}

void VTClient::Impl::removeNativeUser(VTClient& client, const std::shared_ptr<IUser>& user)
{
    Impl& impl = *client.m_pImpl;
    std::shared_ptr<VTUser> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        const auto found = impl.m_UserMap.find(user);
        if (found == impl.m_UserMap.end()) {
            return;
        }
        removed = found->second;
        impl.m_UserMap.erase(found);
    }
    // What its calls were still asked can no longer happen.
    VTUser::Impl::finishCalls(*removed, VTErrorCodeCancelled);
    const std::shared_ptr<VTClientDelegate> listener = client.delegate();
    if (listener && listener->client_didRemoveUser) {
        listener->client_didRemoveUser(sharedFrom(&client), removed);
    }
}

void VTClient::Impl::finishUsersCalls(VTClient& client, std::int64_t code)
{
    Impl& impl = *client.m_pImpl;
    std::vector<std::shared_ptr<VTUser>> users;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        for (const auto& [native, user] : impl.m_UserMap) {
            users.push_back(user);
        }
    }
    for (const std::shared_ptr<VTUser>& user : users) {
        VTUser::Impl::finishCalls(*user, code);
    }
}

const std::shared_ptr<CClient>& VTClient::Impl::nativeClient(const VTClient& client)
{
    return client.m_pImpl->m_pClient;
}

vantorkit::objc::CClientListener* VTClient::Impl::listener(const VTClient& client)
{
    return client.m_pImpl->m_pListener;
}

std::shared_ptr<VTClientDelegate> VTClient::delegate() const
{
    return m_pImpl->m_Delegate.load();
}

void VTClient::setDelegate(std::weak_ptr<VTClientDelegate> delegate)
{
    m_pImpl->m_Delegate.store(std::move(delegate));
}

std::shared_ptr<Queue> VTClient::delegateQueue() const { return m_pImpl->m_pDelegateQueue; }

std::shared_ptr<VTMediaServicesInstance> VTClient::mediaServices() const { return m_pImpl->m_pMediaServices; }

VTLogLevel VTClient::logLevel()
{
    LoadClass();
    return vantorkit::objc::GetHostLogLevel();
}

void VTClient::setLogLevel(VTLogLevel level)
{
    LoadClass();
    vantorkit::objc::SetHostLogLevel(level);
    SetMediaLogLevel();
}

VTLogHandler VTClient::logHandler()
{
    LoadClass();
    return vantorkit::objc::GetHostLogHandler();
}

void VTClient::setLogHandler(VTLogHandler handler)
{
    LoadClass();
    vantorkit::objc::SetHostLogHandler(std::move(handler));
}

std::string VTClient::versionString()
{
    LoadClass();
    return vantorkit::GetSDKVersionString();
}

void VTClient::log(VTLogLevel level, std::optional<std::string> tag, std::string msg)
{
    LoadClass();
    vantorkit::objc::DeliverHostLogLine(level, std::move(tag), std::move(msg));
}
