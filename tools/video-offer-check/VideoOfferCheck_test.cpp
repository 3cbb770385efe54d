// The H.264 offer and answer Kalvorn writes at each video tier: GStreamer's SDP
// parser reads them as written, and their profile-level-id and
// sprop-parameter-sets are what Zentrava's encoder writes in its SPS and PPS
// when it encodes the tier's picture size, rate and bit rate (max-mbps, when
// written, covers the tier's macroblock rate).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DataUtils.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "provider/sdp/SDPVideoHandler.h"
#include "provider/sdp/SdpSessionBuilder.h"
#include "qlVideo.h"
#include "support/GstSdpCheck.h"

namespace vantorkit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture of the test's own pattern, as the encoder takes it.
class CPicture : public qlVideo::IVideoFrame {
public:
    // The buffer holds one I420 picture: a full luma plane and two chroma planes of a quarter its
    // size, so 16x16 takes 256 + 64 + 64 = 384 bytes. Width and height must be even for the halved
    // chroma planes to fill it exactly.
    CPicture(unsigned width, unsigned height, unsigned index)
        : m_width(width), m_height(height), m_bytes(static_cast<std::size_t>(width) * height * 3 / 2)
    {
        for (std::size_t i = 0; i < m_bytes.size(); ++i) {
            // The index shifts the pattern by 13 a picture, so that successive pictures differ.
            m_bytes[i] = static_cast<unsigned char>((i * 7 + index * 13) & 0xFF);
        }
    }
    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override { return --m_count; }  // on the test's stack
    qlVideo::qlVideoFormat getFormat() const override { return qlVideo::qlI420; }
    std::uint32_t getTimestamp() const override { return 0; }
    unsigned getNumberOfPlanes() const override { return 3; }
    // The planes lie back to back: for 16x16 they start at 0, 256 and 320. The interface wants a
    // writable pointer from a const method, hence the cast.
    unsigned char* getPlane(unsigned plane) const override
    {
        const std::size_t luma = static_cast<std::size_t>(m_width) * m_height;
        auto* base = const_cast<unsigned char*>(m_bytes.data());
        return plane == 0 ? base : plane == 1 ? base + luma : base + luma + luma / 4;
    }
    unsigned getPlaneHeight(unsigned plane) const override { return plane == 0 ? m_height : m_height / 2; }
    unsigned getPlaneWidth(unsigned plane) const override { return plane == 0 ? m_width : m_width / 2; }
    // The rows carry no padding, which the offsets in getPlane rely on.
    unsigned getPlanePitch(unsigned plane) const override { return getPlaneWidth(plane); }
    unsigned getPlaneSize(unsigned plane) const override { return getPlanePitch(plane) * getPlaneHeight(plane); }
    std::uint32_t getProcessingTime() const override { return 0; }
    void setProcessingTime(std::uint32_t) override {}

private:
    // Starts at the reference the test itself holds; reaching zero frees nothing.
    std::atomic<std::int32_t> m_count{1};
    unsigned m_width;
    unsigned m_height;
    std::vector<unsigned char> m_bytes;
};

// Keeps the first SPS and PPS of the Annex B access units the encoder delivers.
class CParameterSets : public qlVideo::ICompressedDelivery {
public:
    // Not counted: the object is a local of Encode, which outlives the encoder's use of it.
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* unit) override
    {
        const unsigned char* data = unit->getBuffer();
        const std::size_t length = unit->getLength();
        std::vector<std::size_t> starts;  // first byte of each NAL unit
        // Finds the three-byte start code 00 00 01, which is also the tail of the four-byte form,
        // so both forms are caught.
        for (std::size_t i = 0; i + 2 < length; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                starts.push_back(i + 3);
            }
        }
        for (std::size_t n = 0; n < starts.size(); ++n) {
            // A unit runs up to the next start code or the end of the buffer. In 00 00 00 01 67 AA
            // 00 00 00 01 68 the units start at 4 and 10; the first end is 7, and the loop below
            // trims it to 6, leaving 67 AA. No NAL unit ends in a zero byte, so trimming loses
            // nothing of it.
            std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : length;
            while (end > starts[n] && data[end - 1] == 0) {
                --end;  // the zero byte of a four-byte start code
            }
            // The low five bits of the header byte are the unit type: 0x67 gives 7 (SPS), 0x68
            // gives 8 (PPS).
            const int type = data[starts[n]] & 0x1F;
            // Every type but 7 picks pps here; the check on the next line keeps slices and other
            // units out of it.
            Bytes& set = type == 7 ? sps : pps;
            if ((type == 7 || type == 8) && set.empty()) {
                set.assign(data + starts[n], data + end);
            }
        }
        return qlVideo::QL_OK;
    }

    Bytes sps;
    Bytes pps;
};

// Both sets stay empty when the encoder cannot be created or started; the test asserts on that.
// The encoder holds the address of the local sets, so it is released before they are returned.
CParameterSets Encode(const media::CLoopbackVideoTier& tier)
{
    CParameterSets sets;
    qlVideo::qlH26xEncoder* encoder = createQlEncoder(qlVideo::qlH264, qlVideo::qlNoPayload, qlVideo::qlSync);
    if (!encoder) {
        return sets;
    }
    encoder->setSize(tier.m_unWidth, tier.m_unHeight);
    encoder->setFramerate(tier.m_unFramesPerSecond);
    encoder->setBitrate(tier.m_unKbps * 1000);
    encoder->setProfile(qlVideo::ql264High);
    encoder->setDestination(&sets);
    if (encoder->start() == qlVideo::QL_OK) {
        for (unsigned i = 0; i < 3; ++i) {
            // The picture lives for one pass of the loop, so the encoder must be done with it when
            // encodeFrame returns.
            CPicture picture(tier.m_unWidth, tier.m_unHeight, i);
            encoder->encodeFrame(&picture);
        }
    }
    encoder->Release();
    return sets;
}

// The fmtp parameters of the first H.264 format of a written SDP.
std::map<std::string, std::string> H264Parameters(const std::string& sdp)
{
    std::map<std::string, std::string> parameters;
    const auto rtpmap = sdp.find(" H264/90000");
    if (rtpmap == std::string::npos) {
        return parameters;
    }
    // In "a=rtpmap:96 H264/90000" the last colon before the match precedes the payload type, which
    // gives "96".
    const auto colon = sdp.rfind(':', rtpmap);
    const std::string payloadType = sdp.substr(colon + 1, rtpmap - colon - 1);
    const auto fmtp = sdp.find("a=fmtp:" + payloadType + " ");
    if (fmtp == std::string::npos) {
        return parameters;
    }
    // The 8 counts "a=fmtp:" and the space after the payload type.
    const auto start = fmtp + 8 + payloadType.size();
    std::istringstream list(sdp.substr(start, sdp.find('\n', start) - start));
    std::string item;
    while (std::getline(list, item, ';')) {
        // Splits at the first equals sign only, since Base64 values may end in padding of the same
        // character.
        const auto equals = item.find('=');
        if (equals != std::string::npos) {
            parameters[item.substr(0, equals)] = item.substr(equals + 1);
        }
    }
    return parameters;
}

Bytes Base64(const std::string& text)
{
    // Decoded Base64 is never longer than its text, so this size is enough. A decoding error gives
    // an empty result, which cannot equal the encoder's non-empty sets.
    Bytes bytes(text.size());
    const int length = Base64Decode(text, bytes.data(), bytes.size());
    bytes.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return bytes;
}

// Writes lower-case digits and stops at the end of the bytes: 67 64 00 1f from 1, count 3, gives
// "64001f".
std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

class VideoOfferCheck : public ::testing::TestWithParam<std::int32_t> {
protected:
    void TearDown() override { engine->Release(); }

    // The offer (or, with an offer given, the answer) this side writes at the tier.
    std::string Write(const media::CLoopbackVideoTier& tier, const std::string& offer)
    {
        CSDPVideoHandler handler(engine->GetVideoInterface(), 1, exchanged.get(), nullptr, tier.m_unKbps,
                                 tier.m_unKbps, 0, nullptr, nullptr, nullptr, &groups);
        handler.SetVideoChannels({media::CVideoChannel(1)}, true);
        auto session = test::NewSession("127.0.0.1");
        const bool answer = !offer.empty();
        // For an answer the offer must be in the session before the local capabilities are set on
        // it.
        if (answer) {
            CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
            EXPECT_TRUE(test::Read(reader, offer, *session));
        }
        EXPECT_TRUE(handler.SetLocalCapabilities(*session, answer, true));
        if (answer) {
            handler.SetMediaStatusAndDirectionForAnswer(*session);
        }
        // Offer and answer sessions share one engine, so each gets its own id, set before
        // CreateSession.
        session->SetEngineId(answer ? 2 : 1);
        EXPECT_TRUE(engine->CreateSession(*session));  // loopback ports for the video line
        return test::Written(*session, answer ? eSDP_TYPE_ANSWER : eSDP_TYPE_OFFER);
    }

    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    std::unique_ptr<media::CMediaSession> exchanged = test::NewSession("127.0.0.1");
    CSDPMediaAddressGroupHandler groups{CTransportAddress("127.0.0.1", 0, eUDP, eIPv4)};
};

TEST_P(VideoOfferCheck, OfferAndAnswerAreReadByGStreamerAndMatchTheEncoder)
{
    const media::CLoopbackVideoTier& tier = *media::CLoopbackMediaEngine::GetVideoTier(GetParam());
    // Write hands the handler only the bit rate, so the rate must map back to this very tier or
    // the comparison with the encoder would be meaningless.
    ASSERT_EQ(CSDPVideoHandler::GetTierForBandwidth(tier.m_unKbps), GetParam());
    const std::string offer = Write(tier, "");
    const std::string answer = Write(tier, offer);
    for (const std::string* sdp : {&offer, &answer}) {
        std::string failure;
        const std::string fields = test::GStreamerFields(*sdp, failure);
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(fields, test::FieldsOfText(*sdp)) << *sdp;
        EXPECT_NE(sdp->find("m=video "), std::string::npos);
        // Port 0 in an m= line marks the stream as refused or disabled.
        EXPECT_EQ(sdp->find("m=video 0 "), std::string::npos) << *sdp;
    }

    const CParameterSets encoded = Encode(tier);
    // One header byte, then the profile, constraint and level bytes that make up profile-level-id.
    ASSERT_GE(encoded.sps.size(), 4u) << "the encoder wrote no SPS";
    ASSERT_FALSE(encoded.pps.empty()) << "the encoder wrote no PPS";
    for (const std::string* sdp : {&offer, &answer}) {
        // Looking up a missing name yields an empty string, so an absent parameter fails the
        // checks below.
        auto parameters = H264Parameters(*sdp);
        ASSERT_EQ(parameters["profile-level-id"], Hex(encoded.sps, 1, 3)) << *sdp;
        if (sdp == &answer) {
            continue;  // the answer carries no parameter sets of ours
        }
        const std::string& sprop = parameters["sprop-parameter-sets"];
        const auto comma = sprop.find(',');
        ASSERT_NE(comma, std::string::npos) << sprop;
        EXPECT_EQ(Base64(sprop.substr(0, comma)), encoded.sps) << sprop;
        EXPECT_EQ(Base64(sprop.substr(comma + 1)), encoded.pps) << sprop;
        // Sides are rounded up to whole macroblocks: 320x180 at 15 frames gives 20 * 12 * 15 =
        // 3600.
        const std::uint32_t macroblocksPerSecond =
            ((tier.m_unWidth + 15) / 16) * ((tier.m_unHeight + 15) / 16) * tier.m_unFramesPerSecond;
        if (parameters.count("max-mbps") != 0) {
            EXPECT_GE(std::stoul(parameters["max-mbps"]), macroblocksPerSecond);
        }
    }
}

// Tiers count from 1 and Range leaves out its end, hence the + 1.
INSTANTIATE_TEST_SUITE_P(Tiers, VideoOfferCheck, ::testing::Range(1, media::IVideoEngine::kTierCount + 1),
                         [](const auto& info) { return "Tier" + std::to_string(info.param); });

}  // namespace
}  // namespace vantorkit
