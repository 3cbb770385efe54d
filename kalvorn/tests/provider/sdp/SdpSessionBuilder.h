// Helpers for the offer/answer tests: media sessions built field by field,
// SRTP keys of known bytes, and the text CSDP writes for a session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/SDP.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"

namespace vantorkit::test {

inline media::CMediaAddressGroup Group(const std::string& host, std::uint16_t port, std::int32_t lineIndex,
                                       const std::string& mid = "", std::uint32_t flags = 1)
{
    media::CMediaAddressGroup group;
    group.m_LocalAddress = media::CTransportAddress(host, port, media::eMEDIA_TRANSPORT_UDP, media::eMEDIA_NETWORK_IPV4);
    group.m_sMid = mid;
    group.m_unFlags = flags;
    group.m_nMediaLineIndex = lineIndex;
    return group;
}

// Session id 1234, version 2, on the host, without connections.
inline std::unique_ptr<media::CMediaSession> NewSession(const std::string& host = "10.0.0.5")
{
    auto session = std::make_unique<media::CMediaSession>(nullptr, nullptr, 0);
    session->SetSessionId(1234);
    session->SetLocalSessionVersion(2);
    session->SetLocalAddress(host);
    return session;
}

template <class T>
T* AddConnection(media::CMediaSession& session, std::int32_t type, std::int32_t protocol,
                 std::vector<media::CMediaAddressGroup> groups)
{
    media::MediaConnectionPtr connection = session.CreateMediaConnection(type, protocol, -1);
    connection->SetMediaAddressGroups(std::move(groups));
    connection->SetMediaState(media::eMEDIA_DIRECTION_SENDRECV);
    return dynamic_cast<T*>(session.AddMediaConnection(std::move(connection)));
}

// Key bytes 1, 2, ... and salt bytes 0xa0, 0xa1, ... of the suite's lengths.
inline media::CKeyInfo TestKey(std::int32_t suite)
{
    std::uint8_t key[32];
    std::uint8_t salt[14];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<std::uint8_t>(i + 1);
    }
    for (int i = 0; i < 14; ++i) {
        salt[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
    return media::CKeyInfo(key, media::CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(suite), salt, 14, 0, 0, 0, 0);
}

inline media::CCryptoInfo Crypto(std::int32_t tag, std::int32_t suite, std::int32_t acap,
                                 std::uint32_t parameters = 0)
{
    media::CCryptoInfo crypto;
    crypto.m_nTag = tag;
    crypto.m_nCryptoSuite = suite;
    crypto.m_nAcapIndex = acap;
    crypto.m_unSessionParameters = parameters;
    crypto.AddKey(TestKey(suite));
    return crypto;
}

inline media::CCapabilityConfig Config(std::int32_t type, std::int32_t number, std::int32_t transport,
                                       std::int32_t protocol, std::vector<media::CCryptoInfo> cryptos)
{
    media::CCapabilityConfig config(type, number, transport, protocol);
    for (const media::CCryptoInfo& crypto : cryptos) {
        config.AddCrypto(crypto);
    }
    return config;
}

// Lines ending with LF only, for readable expectations.
inline std::string WithLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// What an offer (or answer) writer makes of the session, LF line ends.
inline std::string Written(media::CMediaSession& session, std::int32_t type = eSDP_TYPE_OFFER)
{
    CSDP sdp(type, false, type == eSDP_TYPE_ANSWER, 1);
    std::string text;
    sdp.FormatSDP(session, text);
    return WithLf(text);
}

// The SIP response text the service connection wraps a received SDP in.
inline std::string ConnectionMessageText(const std::string& sdp)
{
    return "SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\nNv-Global-Session-ID: 0aab1c80-0d36-11e6-84ab-00505697386f;n-gsid=09e88fd0-0d36-11e6-84ab-"
           "00505697386f;n-source=Join\r\nServer: Norvane KX/R017x.00.0.441.0 NORVANE-JW-7.0.1.0.701007\r\n"
           "Nv-Secure-Indication: secured\r\n\r\n" +
           sdp;
}

struct MessageRelease {
    void operator()(com::norvane::sip::_Message* message) const { message->Release(); }
};

// A received SDP (LF or CR LF line ends) as the service connection hands it
// over: wrapped, parsed into a message; null when the message does not parse.
struct ReceivedSdp {
    std::string text;  // the message points into it
    std::unique_ptr<com::norvane::sip::_Message, MessageRelease> message;
};

inline ReceivedSdp Receive(const std::string& sdp)
{
    std::string withCrLf;
    for (char c : sdp) {
        if (c == '\n' && (withCrLf.empty() || withCrLf.back() != '\r')) {
            withCrLf += '\r';
        }
        withCrLf += c;
    }
    ReceivedSdp received;
    received.text = ConnectionMessageText(withCrLf);
    received.message.reset(com::norvane::sip::_Message::New(47160, 4, com::norvane::sip::kMessageSlotCount));
    if (received.message && received.message->Parse(received.text.data(), received.text.size()) != 2) {
        received.message.reset();
    }
    return received;
}

// What CSDP reads from the SDP into the session.
inline bool Read(CSDP& reader, const std::string& sdp, media::CMediaSession& session)
{
    ReceivedSdp received = Receive(sdp);
    return received.message && reader.ParseSDP(*received.message, session);
}

}  // namespace vantorkit::test
