// What a VTMediaConfiguration keeps, and its conversions from and to the native record.
#pragma once

#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTMediaConfiguration.h"
#include "provider/interface/common/MediaConfiguration.h"

struct VT_HIDDEN VTMediaConfiguration::Impl {
    // The same as init(): the record's values are not read.
    static std::shared_ptr<VTMediaConfiguration> initWithNativeConfiguration(
        const vantorkit::CMediaConfiguration* configuration);
    // The engine (a vantorkit::media::IMediaEngine, taking a reference when not null) and
    // the default limits 1280, 512, 0 and 120, whatever the audio and video configurations hold.
    static vantorkit::CMediaConfiguration nativeConfiguration(const VTMediaConfiguration& object, void* mediaEngine);

    std::shared_ptr<VTVoIPConfigurationAudio> m_pAudioConfiguration;
    std::shared_ptr<VTVoIPConfigurationVideo> m_pVideoConfiguration;
};
