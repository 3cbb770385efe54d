// The host's media settings: the media framework's audio and video configurations,
// whose limits (DTMF payload type, video bandwidth on any and on cellular networks,
// largest video resolution) the client hands to the core.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.h"
#include "platform/pellumar/VTVoIPConfiguration.h"

class VTMediaConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTMediaConfiguration() override;

    // A new audio and a new video configuration of the media framework.
    static std::shared_ptr<VTMediaConfiguration> init();

    std::shared_ptr<VTVoIPConfigurationAudio> audioConfiguration() const;
    void setAudioConfiguration(std::shared_ptr<VTVoIPConfigurationAudio> value);
    std::shared_ptr<VTVoIPConfigurationVideo> videoConfiguration() const;
    void setVideoConfiguration(std::shared_ptr<VTVoIPConfigurationVideo> value);

private:
    VTMediaConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
