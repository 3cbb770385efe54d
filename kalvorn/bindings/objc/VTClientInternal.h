// What the client's facade keeps to itself and its tests.
#pragma once

#include "api/ClientConfiguration.h"
#include "platform/pellumar/VTVoIPConfiguration.h"

namespace vantorkit::objc {

// The record's media limits with the host's audio and video settings in them: both
// bandwidth limits and the DTMF payload type (absent settings read as 0), and the
// maximum video resolution only when it names one (below 8), else the record's stays.
CMediaConfiguration WithHostMediaLimits(CMediaConfiguration limits, const VTVoIPConfigurationAudio* audio,
                                        const VTVoIPConfigurationVideo* video);

}  // namespace vantorkit::objc
