// The media framework's host side: the provider that makes one media services
// instance per client, the instance that owns the native media engine, and the
// log provider through which the framework's log lines leave it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pellumar/VTVoIPConfiguration.h"

namespace platform::dispatch {
class Queue;
}

namespace vantorkit::media {
class IMediaEngine;
}

// Implemented by whoever takes the framework's log lines.
class VTMediaLogProvider {
public:
    virtual ~VTMediaLogProvider() = default;
    // (message, the framework's level, tag or none); from any thread.
    virtual void onLogMessage(const std::string& message, std::int64_t level, const std::optional<std::string>& tag) = 0;
};

class VTMediaServicesInstance {
public:
    ~VTMediaServicesInstance();
    VTMediaServicesInstance(const VTMediaServicesInstance&) = delete;
    VTMediaServicesInstance& operator=(const VTMediaServicesInstance&) = delete;

    // Process-wide.
    static void setLogProvider(std::shared_ptr<VTMediaLogProvider> provider);
    static std::shared_ptr<VTMediaLogProvider> logProvider();
    static void setLogLevel(std::int64_t level);
    static std::int64_t logLevel();

    // The instance's vantorkit::media::IMediaEngine; the instance holds a reference
    // until it goes.
    void* nativeEngine() const;
    std::shared_ptr<VTVoIPConfigurationAudio> audioConfiguration() const { return m_pAudio; }
    std::shared_ptr<VTVoIPConfigurationVideo> videoConfiguration() const { return m_pVideo; }
    std::shared_ptr<platform::dispatch::Queue> dispatchQueue() const { return m_pDispatchQueue; }

private:
    friend class VTMediaServicesProvider;
    VTMediaServicesInstance(std::shared_ptr<VTVoIPConfigurationAudio> audio,
                            std::shared_ptr<VTVoIPConfigurationVideo> video,
                            std::shared_ptr<platform::dispatch::Queue> dispatchQueue);

    vantorkit::media::IMediaEngine* m_pEngine;
    std::shared_ptr<VTVoIPConfigurationAudio> m_pAudio;
    std::shared_ptr<VTVoIPConfigurationVideo> m_pVideo;
    std::shared_ptr<platform::dispatch::Queue> m_pDispatchQueue;
};

class VTMediaServicesProvider {
public:
    static std::shared_ptr<VTMediaServicesProvider> instance();

    // A new instance over a new engine (the loopback engine); the configurations
    // and the queue are kept as given, each may be null.
    std::shared_ptr<VTMediaServicesInstance> newProviderInstanceWithAudio(
        std::shared_ptr<VTVoIPConfigurationAudio> audio, std::shared_ptr<VTVoIPConfigurationVideo> video,
        std::shared_ptr<platform::dispatch::Queue> dispatchQueue);

private:
    VTMediaServicesProvider() = default;
};
