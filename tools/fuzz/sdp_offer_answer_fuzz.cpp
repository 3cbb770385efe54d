// fuzz-lib: kalvorn_static
// fuzz-seeds: sdp
// A received SDP through a call's offer/answer manager, with the loopback engine
// on 127.0.0.1: as the peer's offer (checked against the media security policy,
// merged and answered) or as the answer, or a provisional answer, to this side's
// offer; the media is then started and ended. The first byte picks the policy,
// video and the kind of message; the rest is the SDP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/CoreFacilities.h"
#include "base/Log.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPOfferAnswerManager.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"

using namespace vantorkit;

namespace {

struct Shared {
    std::shared_ptr<CCoreFacilities> core = CCoreFacilities::Create(false, 0, nullptr);
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
};

Shared& Common()
{
    static Shared shared = [] {
        SetLogLevel(-1);
        return Shared();
    }();
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16384) {
        return 0;
    }
    Shared& shared = Common();
    shared.engine->ClearRecord();
    const std::uint8_t options = data[0];
    const std::string sdp(reinterpret_cast<const char*>(data + 1), size - 1);

    COfferAnswerConfiguration configuration;
    configuration.m_sIdentity = "fuzz";
    configuration.m_sLocalAddress = "127.0.0.1";
    configuration.m_sAlternateLocalAddress = "::1";
    configuration.m_nCallId = 3;
    configuration.m_EnabledCryptoSuites = {media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                                           media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32};
    configuration.m_nMediaEncryptionPolicy = (options >> 1) % 3;
    configuration.m_bVideoEnabled = (options & 8) != 0;
    configuration.m_unVideoAnyNetworkBandwidthLimit = 1500;
    configuration.m_unVideoCellularBandwidthLimit = 500;
    configuration.m_pMediaEngine = shared.engine;
    CSDPOfferAnswerManager manager(shared.core, configuration, nullptr, CBandwidthSendManagerVTK::Create(shared.core),
                                   CBandwidthReceiveManagerVTK::Create(shared.core), CSDPBFCPConfiguration());
    if (options & 32) {
        manager.SetVideoHandlerMode(true);
    }
    CMediaPreferences preferences;
    preferences.m_Audio = {media::CChannel(1)};
    if (options & 16) {
        preferences.m_Video = {media::CVideoChannel(2)};
    }

    CHTTPConnectionMessage message("fuzz-dialog", sdp);
    media::CMediaSession* result = nullptr;
    if ((options & 1) == 0) {
        if (manager.ProcessOffer(&message, (options & 64) != 0)) {
            result = manager.CreateAnswer(true, preferences);
        }
    } else if (manager.ConstructOffer(preferences)) {
        if (options & 64) {
            manager.AcceptProgressAnswer(&message);
        }
        result = manager.AcceptAnswer(&message);
    }
    if (result) {
        CSDP writer(eSDP_TYPE_ANSWER, false, true, 1);
        std::string written;
        writer.FormatSDP(*result, written);
        manager.Start();
    }
    manager.End(false);
    return 0;
}
