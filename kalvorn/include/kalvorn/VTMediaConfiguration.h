// The host's media settings: the media framework's audio and video configurations,
// whose limits (DTMF payload type, video bandwidth on any and on cellular networks,
// largest video resolution) the client hands to the core.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.h"
#include "platform/pellumar/VTVoIPConfiguration.h"

namespace vantorkit {
class CMediaConfiguration;
}

class VTMediaConfiguration : public platform::foundation::NSObject {
public:
    // A new audio and a new video configuration of the media framework.
    static std::shared_ptr<VTMediaConfiguration> init();
    // The same: the record's values are not read.
    static std::shared_ptr<VTMediaConfiguration> initWithNativeConfiguration(
        const vantorkit::CMediaConfiguration* configuration);

    std::shared_ptr<VTVoIPConfigurationAudio> audioConfiguration() const { return m_pAudioConfiguration; }
    void setAudioConfiguration(std::shared_ptr<VTVoIPConfigurationAudio> value)
    {
        m_pAudioConfiguration = std::move(value);
    }
    std::shared_ptr<VTVoIPConfigurationVideo> videoConfiguration() const { return m_pVideoConfiguration; }
    void setVideoConfiguration(std::shared_ptr<VTVoIPConfigurationVideo> value)
    {
        m_pVideoConfiguration = std::move(value);
    }

    // The engine (taking a reference when not null) and the default limits 1280, 512,
    // 0 and 120, whatever the audio and video configurations hold.
    vantorkit::CMediaConfiguration nativeConfiguration(void* mediaEngine) const;

private:
    VTMediaConfiguration() = default;

    std::shared_ptr<VTVoIPConfigurationAudio> m_pAudioConfiguration;
    std::shared_ptr<VTVoIPConfigurationVideo> m_pVideoConfiguration;
};
