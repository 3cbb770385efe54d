// Dynamic payload types stay with their formats over a call.
#include "provider/sdp/SDPDynamicPayloadValidatorHelper.h"

#include <gtest/gtest.h>

#include <vector>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"

namespace vantorkit {
namespace {

// Payload type is the one argument callers must give. The profile-level-id and packetization mode
// 1 are fixed here, so two formats made with the default differ by number alone and match as the
// same format in the tests below.
media::CH264Format H264(std::uint32_t payloadType, std::uint32_t profileLevelId = 0x42e01f)
{
    media::CH264Format format(payloadType);
    format.SetProfileLevelId(profileLevelId);
    format.SetPacketizationMode(1);
    return format;
}

// A video connection on line 1 whose local capabilities hold the formats.
std::unique_ptr<media::CMediaSession> SessionWith(const std::vector<const media::CMediaFormat*>& formats)
{
    auto session = test::NewSession();
    auto* video = test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP,
                                                               {test::Group("10.0.0.5", 4002, 1)});
    // This index is the line number the tests later pass to the validator. Formats saved from this
    // connection are looked up under 1, so changing it here would detach the saved numbers from
    // the calls made with 1.
    video->SetMediaDescriptionIndex(1);
    for (const media::CMediaFormat* format : formats) {
        video->GetLocalCapabilities().AddFormat(*format);
    }
    return session;
}

// Keeps the order of the capability list, so a comparison with its result checks the position of
// each format as well as its number.
std::vector<std::uint32_t> PayloadTypes(const media::CMediaCapabilities& capabilities)
{
    std::vector<std::uint32_t> types;
    for (const auto& format : capabilities.GetFormats()) {
        types.push_back(format->GetPayloadType());
    }
    return types;
}

TEST(SDPDynamicPayloadValidatorHelper, AClashingFormatGetsTheLowestFreeNumber)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "VIDEO");
    const media::CH264Format saved = H264(96);
    auto session = SessionWith({&saved});
    validator.SaveDynamicMediaSessionCapabilities(session->GetMediaConnections(), {});

    media::CMediaCapabilities offer;
    offer.AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_1998, 96));
    // Payload type 0 lies outside the dynamic range 96 to 127, so this format must come through
    // with its number unchanged.
    offer.AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_GENERIC, 90000, 0, 0, 0, -1));
    validator.AdjustDynamicPayloadTypes(1, offer);
    EXPECT_EQ(PayloadTypes(offer), (std::vector<std::uint32_t>{97, 0}));
    // Another line is not affected.
    media::CMediaCapabilities other;
    other.AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_1998, 96));
    validator.AdjustDynamicPayloadTypes(2, other);
    EXPECT_EQ(PayloadTypes(other), (std::vector<std::uint32_t>{96}));
    // A number the line itself already uses is not free either: no payload type twice on a line.
    media::CMediaCapabilities crowded;
    crowded.AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_1998, 96));
    crowded.AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_2000, 97));
    // Both numbers are blocked for the first format: 96 by the saved H264 and 97 by its neighbour
    // in this same offer. It therefore gets 98, while the neighbour, which clashes with nothing,
    // keeps 97.
    validator.AdjustDynamicPayloadTypes(1, crowded);
    EXPECT_EQ(PayloadTypes(crowded), (std::vector<std::uint32_t>{98, 97}));
}

// Here the saved number wins over the lowest free one. H264 was saved with 100, so an offer that
// carries it as 96 is moved back to 100 and does not get 97.
TEST(SDPDynamicPayloadValidatorHelper, AFormatGetsItsEarlierNumberBack)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "VIDEO");
    const media::CH264Format h264 = H264(100);
    const media::CH263Format h263(media::eCODEC_TYPE_H263_1998, 96);
    auto session = SessionWith({&h264, &h263});
    validator.SaveDynamicMediaSessionCapabilities(session->GetMediaConnections(), {});

    media::CMediaCapabilities offer;
    offer.AddFormat(H264(96));
    media::CFECFormat fec(98);
    // The FEC format points at H264 by its number before the adjustment. If the renumbering
    // changed the video format alone, this reference would be left on 96, which belongs to H263 on
    // this line.
    fec.setProtectedPayloadCode(96);
    offer.AddFormat(fec);
    validator.AdjustDynamicPayloadTypes(1, offer);
    EXPECT_EQ(PayloadTypes(offer), (std::vector<std::uint32_t>{100, 98}));
    // The FEC format protecting it follows the new number.
    EXPECT_EQ(offer.FindFecFormatBasedOnPayloadCode(100), offer.GetFormat(1));
}

// The two Opus formats are built with different first arguments, 4 and 1, yet they count as the
// same codec. Number 111 is thus no clash, and the offer keeps it.
TEST(SDPDynamicPayloadValidatorHelper, TheSameCodecIsNotRenumbered)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "AUDIO");
    const media::COPUSFormat opus(4, 111);
    auto session = SessionWith({&opus});
    validator.SaveDynamicMediaSessionCapabilities(session->GetMediaConnections(), {});
    media::CMediaCapabilities offer;
    offer.AddFormat(media::COPUSFormat(1, 111));
    validator.AdjustDynamicPayloadTypes(1, offer);
    EXPECT_EQ(PayloadTypes(offer), (std::vector<std::uint32_t>{111}));
}

// Fills all 32 dynamic numbers, 96 to 127, with H263 so that H264 has neither a number of its own
// nor a free one to move to.
TEST(SDPDynamicPayloadValidatorHelper, WithEveryNumberTakenTheFormatIsLeftOut)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "VIDEO");
    std::vector<media::CH263Format> held;
    for (std::uint32_t type = 96; type <= 127; ++type) {
        held.emplace_back(media::eCODEC_TYPE_H263_1998, type);
    }
    // Pointers are taken after the vector is complete, because emplace_back may move the elements
    // and would leave earlier pointers dangling.
    std::vector<const media::CMediaFormat*> pointers;
    for (const auto& format : held) {
        pointers.push_back(&format);
    }
    auto session = SessionWith(pointers);
    validator.SaveDynamicMediaSessionCapabilities(session->GetMediaConnections(), {});
    // The lookup is given empty capabilities, so the saved formats alone exhaust the range, and
    // the failure is reported as kNotFound.
    EXPECT_EQ(validator.GetNewDynamicPayloadCode(1, H264(96), media::CMediaCapabilities()),
              CSDPDynamicPayloadValidatorHelper::kNotFound);

    media::CMediaCapabilities offer;
    offer.AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    offer.AddFormat(H264(97));
    // H264 asks for 97, which H263 holds, and no replacement exists. The format is dropped from
    // the offer, and PCMU with its static number 0 stays.
    validator.AdjustDynamicPayloadTypes(1, offer);
    EXPECT_EQ(PayloadTypes(offer), (std::vector<std::uint32_t>{0}));
}

// The answer is taken from the remote capabilities: H264 as 126 and H263-1998 as 99. Reoffering
// appends 126 after the existing formats even though H264 is already offered as 97, but leaves out
// the saved 99 because the offer uses that number for H263-2000.
TEST(SDPDynamicPayloadValidatorHelper, AnsweredFormatsAreOfferedAgain)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "VIDEO");
    auto session = SessionWith({});
    auto* video = session->GetVideoConnection();
    video->SetMediaState(media::eMEDIA_DIRECTION_SENDRECV);
    video->GetRemoteCapabilities().AddFormat(H264(126));
    video->GetRemoteCapabilities().AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_1998, 99));
    validator.SaveAnsweredFormats(session->GetMediaConnections());

    media::CMediaCapabilities offer;
    offer.AddFormat(H264(97));
    offer.AddFormat(media::CH263Format(media::eCODEC_TYPE_H263_2000, 99));  // 99 is in use
    validator.ReofferPreviousDynamicPayloadTypes(1, offer);
    EXPECT_EQ(PayloadTypes(offer), (std::vector<std::uint32_t>{97, 99, 126}));
}

TEST(SDPDynamicPayloadValidatorHelper, DefaultProfileH264IsRestored)
{
    CSDPDynamicPayloadValidatorHelper validator(7, "VIDEO");
    // Level byte 1e differs from the 1f that H264() sets by default, so the value checked at the
    // end can have come from this saved format.
    const media::CH264Format negotiated = H264(97, 0x42e01e);
    auto saved = SessionWith({&negotiated});
    validator.SaveDynamicMediaSessionCapabilities(saved->GetMediaConnections(), {});

    auto session = SessionWith({});
    // Same payload type as the saved format but with profile, level and packetization mode zeroed,
    // which stands for a peer that sent no H264 parameters.
    media::CH264Format bare(97);
    bare.SetProfile(0);
    bare.SetLevel(0);
    bare.SetPacketizationMode(0);
    session->GetVideoConnection()->GetRemoteCapabilities().AddFormat(bare);
    validator.RestoreMediaFormatsWithDefaultH264Profile(*session->GetVideoConnection());
    // The format is fetched after the restore, not before, so the test does not depend on whether
    // the entry was changed in place or replaced.
    const auto* restored = dynamic_cast<const media::CH264Format*>(
        session->GetVideoConnection()->GetRemoteCapabilities().GetFormat(0));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetProfileLevelId(), 0x42e01eu);
}

}  // namespace
}  // namespace vantorkit
