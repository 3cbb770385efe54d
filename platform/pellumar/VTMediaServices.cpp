/*
 * Ties each services instance to one loopback engine, created in its constructor and released in
 * its destructor, while the log provider and log level are shared by the whole process. The
 * provider singleton is what builds instances.
 */
#include "platform/pellumar/VTMediaServices.h"

#include <atomic>
#include <mutex>

#include "platform/pellumar/LoopbackMediaEngine.h"

namespace {
std::mutex g_LogMutex;
// The pointer lives on the heap and is never freed, so a thread that still logs during process
// exit does not meet a destroyed object.
std::shared_ptr<VTMediaLogProvider>& g_pLogProvider = *new std::shared_ptr<VTMediaLogProvider>();
std::atomic<std::int64_t> g_nLogLevel{1};
}  // namespace

VTMediaServicesInstance::VTMediaServicesInstance(std::shared_ptr<VTVoIPConfigurationAudio> audio,
                                                 std::shared_ptr<VTVoIPConfigurationVideo> video,
                                                 std::shared_ptr<platform::dispatch::Queue> dispatchQueue)
    : m_pEngine(vantorkit::media::CLoopbackMediaEngine::Create()),
      m_pAudio(std::move(audio)),
      m_pVideo(std::move(video)),
      m_pDispatchQueue(std::move(dispatchQueue))
{
}

VTMediaServicesInstance::~VTMediaServicesInstance() { m_pEngine->Release(); }

void VTMediaServicesInstance::setLogProvider(std::shared_ptr<VTMediaLogProvider> provider)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_pLogProvider = std::move(provider);
}

std::shared_ptr<VTMediaLogProvider> VTMediaServicesInstance::logProvider()
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    // The copy is made under the lock and keeps the provider alive for the caller even if another
    // one is set right after.
    return g_pLogProvider;
}

void VTMediaServicesInstance::setLogLevel(std::int64_t level) { g_nLogLevel = level; }

std::int64_t VTMediaServicesInstance::logLevel() { return g_nLogLevel; }

void* VTMediaServicesInstance::nativeEngine() const { return m_pEngine; }

std::shared_ptr<VTMediaServicesProvider> VTMediaServicesProvider::instance()
{
    static const auto& provider = *new std::shared_ptr<VTMediaServicesProvider>(new VTMediaServicesProvider());
    return provider;
}

std::shared_ptr<VTMediaServicesInstance> VTMediaServicesProvider::newProviderInstanceWithAudio(
    std::shared_ptr<VTVoIPConfigurationAudio> audio, std::shared_ptr<VTVoIPConfigurationVideo> video,
    std::shared_ptr<platform::dispatch::Queue> dispatchQueue)
{
    // The constructor is private, so std::make_shared could not reach it; this class can, as a
    // friend.
    return std::shared_ptr<VTMediaServicesInstance>(
        new VTMediaServicesInstance(std::move(audio), std::move(video), std::move(dispatchQueue)));
}
