// fuzz-lib: kalvorn_static
// fuzz-seeds: sdp
// A received SDP as the call service delivers it: wrapped in the service
// connection's SIP text, parsed, and read by CSDP into a media session, as an
// offer into an empty session and as an answer to an offer with audio, video
// and BFCP; what was read is then written back as SDP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Log.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/SDP.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"

using namespace vantorkit;

namespace {

struct MessageRelease {
    void operator()(com::norvane::sip::_Message* message) const { message->Release(); }
};

media::CMediaAddressGroup Group(const char* host, std::uint16_t port, std::int32_t line, const char* mid)
{
    media::CMediaAddressGroup group;
    group.m_LocalAddress = media::CTransportAddress(host, port, media::eMEDIA_TRANSPORT_UDP, media::eMEDIA_NETWORK_IPV4);
    group.m_sMid = mid;
    group.m_unFlags = 1;
    group.m_nMediaLineIndex = line;
    return group;
}

// The offer an answer would be read against.
media::CMediaSession Offer()
{
    media::CMediaSession session(nullptr, nullptr, 0);
    session.SetLocalAddress("10.0.0.5");
    auto audio = session.CreateMediaConnection(media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP, 0);
    audio->AddMediaAddressGroup(Group("10.0.0.5", 4000, 0, "1"));
    audio->AddMediaAddressGroup(Group("2001:db8::5", 4002, 1, "2"));
    audio->GetLocalCapabilities().AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(
        media::CCapabilityConfig(media::eSDP_CONFIG_MLINE_SRTP, 1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP));
    session.AddMediaConnection(std::move(audio));
    auto video = session.CreateMediaConnection(media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP, 2);
    video->AddMediaAddressGroup(Group("10.0.0.5", 4004, 2, "3"));
    video->GetLocalCapabilities().AddFormat(media::CH264Format(97));
    session.AddMediaConnection(std::move(video));
    auto bfcp = session.CreateMediaConnection(media::eMEDIA_TYPE_BFCP, media::eMEDIA_PROTOCOL_TCP_BFCP, 3);
    bfcp->AddMediaAddressGroup(Group("10.0.0.5", 5070, 3, "4"));
    session.AddMediaConnection(std::move(bfcp));
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16384) {
        return 0;
    }
    static const bool quiet = [] {
        SetLogLevel(-1);
        return true;
    }();
    (void)quiet;
    const std::uint8_t options = data[0];
    const std::string sdp(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = "SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(sdp.size()) + "\r\nServer: fuzz\r\n\r\n" + sdp;
    std::unique_ptr<com::norvane::sip::_Message, MessageRelease> message(
        com::norvane::sip::_Message::New(47160, 4, com::norvane::sip::kMessageSlotCount));
    if (!message || message->Parse(text.data(), text.size()) != 2) {
        return 0;
    }

    const bool answer = options & 1;
    media::CMediaSession session(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    if (answer) {
        const media::CMediaSession offer = Offer();
        session.SetLocalMediaInformation(offer.GetMediaConnections());
    }
    CSDP reader(answer ? eSDP_TYPE_ANSWER : eSDP_TYPE_OFFER, false, (options & 2) != 0, 1);
    reader.SetAddressPreference((options >> 2) & 3);
    reader.SetUnspecifiedAddressForInactiveVideo((options & 16) != 0);
    reader.SetRtcpMuxEnabled((options & 32) != 0);
    if (options & 64) {
        reader.SeedGroupsFromSession(Offer());
    }
    reader.ParseSDP(*message, session);

    session.ToString("EXCHANGED MEDIA");
    CSDP writer(eSDP_TYPE_ANSWER, (options & 128) != 0, true, 1);
    std::string written;
    writer.FormatSDP(session, written);
    return 0;
}
