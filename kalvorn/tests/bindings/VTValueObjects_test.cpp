// The small immutable value objects the host API hands out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ServiceStatus.h"
#include "api/UserToUserInformation.h"
#include "base/http/Challenge.h"
#include "bindings/objc/VTAudioDetailsImpl.h"
#include "bindings/objc/VTCapabilityImpl.h"
#include "bindings/objc/VTChallengeImpl.h"
#include "bindings/objc/VTMessageBodyPartImpl.h"
#include "bindings/objc/VTServiceStatusImpl.h"
#include "bindings/objc/VTUserToUserInformationImpl.h"
#include "bindings/objc/VTVideoChannelImpl.h"
#include "bindings/objc/VTVideoDetailsImpl.h"
#include "kalvorn/VTLineAppearance.h"
#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaDetails.h"
#include "provider/interface/common/Capability.h"
#include "provider/interface/common/SIPMessageBodyPart.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// A status keeps a native reason from 1 to 5. Any other number tried here reads as 0, and
// enabled() is true exactly when the reason is 0.
TEST(VTServiceStatus, ReasonsOneToFiveAreKeptAnythingElseIsEnabled)
{
    const struct {
        std::int32_t native;
        std::uint64_t reason;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {5, 5}, {6, 0}, {-1, 0}};
    for (const auto& [native, reason] : cases) {
        // Names the native value of the row in a failure message, since all rows share the same
        // checks.
        SCOPED_TRACE(native);
        const CServiceStatus record(native);
        const auto status = VTServiceStatus::Impl::initWithNativeServiceStatus(&record);
        EXPECT_EQ(status->disabledReason(), reason);
        EXPECT_EQ(status->enabled(), reason == 0);
    }
    const CServiceStatus three(3);
    // Two objects made from one record have different addresses, so they can be equal only by
    // value.
    const auto first = VTServiceStatus::Impl::initWithNativeServiceStatus(&three);
    const auto second = VTServiceStatus::Impl::initWithNativeServiceStatus(&three);
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_EQ(first->hash(), second->hash());
    // The hash is expected to be the reason itself.
    EXPECT_EQ(first->hash(), 3u);
    // The capability carries the same number, 3, as the status, so equality has to look at the
    // type of the other object and not just at its number.
    const CCapability capability(false, 3);
    EXPECT_FALSE(first->isEqual(VTCapability::Impl::initWithNativeCapability(&capability).get()));
    EXPECT_FALSE(first->isEqual(nullptr));
}

// The two forms differ by the button location, which is the second argument of the longer one.
// Both use line id 4 so that mixing up the two numbers would show.
TEST(VTLineAppearance, TheShortFormHasButtonLocationZero)
{
    const auto line = VTLineAppearance::initWithLineId(4, true, "sip:4@example.org");
    EXPECT_EQ(line->lineId(), 4);
    EXPECT_EQ(line->buttonLocation(), 0);
    EXPECT_TRUE(line->isBridged());
    EXPECT_EQ(line->lineOwnerAddress(), "sip:4@example.org");
    EXPECT_EQ(VTLineAppearance::initWithLineId(4, 9, false, "a")->buttonLocation(), 9);
}

TEST(VTMessageBodyPart, CopiesTheBytesAndTextsAndNestsNothing)
{
    // The test keeps no pointer to the native part past this statement and reads everything back
    // through the host object.
    const auto part = VTMessageBodyPart::Impl::initWithNativeMessageBodyPart(std::make_shared<CSIPMessageBodyPart>(
        std::vector<std::uint8_t>{'<', 'x', '/', '>'}, "application/xml", "session", "binary"));
    EXPECT_THAT(part->data(), ElementsAre('<', 'x', '/', '>'));
    EXPECT_EQ(part->mimeType(), "application/xml");
    EXPECT_EQ(part->disposition(), "session");
    EXPECT_EQ(part->encoding(), "binary");
    // There is no list of nested parts at all, which is not the same as an empty list; a part made
    // from an empty record behaves likewise.
    EXPECT_FALSE(part->nestedParts());

    const auto empty = VTMessageBodyPart::Impl::initWithNativeMessageBodyPart(std::make_shared<CSIPMessageBodyPart>());
    EXPECT_TRUE(empty->data().empty());
    EXPECT_FALSE(empty->nestedParts());
    // Null in gives null out, so callers must test the result before using it.
    EXPECT_EQ(VTMessageBodyPart::Impl::initWithNativeMessageBodyPart(nullptr), nullptr);
}

// The native and host numbers agree except for three that change places in a ring: native 13 is
// host 15, 14 is 13 and 15 is 14. Mapping there and back must return the number started with, for
// instance 13 to 15 to 13.
TEST(VTCapability, DenialReasonsMapBothWaysAndHash)
{
    const struct {
        std::uint32_t native;
        std::uint64_t host;
    } cases[] = {{0, 0}, {1, 1}, {9, 9}, {12, 12}, {13, 15}, {14, 13}, {15, 14}, {16, 16}};
    for (const auto& [native, host] : cases) {
        SCOPED_TRACE(native);
        EXPECT_EQ(VTCapability::Impl::mapDenialReason(native), host);
        EXPECT_EQ(VTCapability::Impl::mapDenialReasonToNative(host), native);
    }
    // 17 is one past the last known reason, and both directions turn it into 0.
    EXPECT_EQ(VTCapability::Impl::mapDenialReason(17), 0u);
    EXPECT_EQ(VTCapability::Impl::mapDenialReasonToNative(17), 0u);
    // The shift binds before the or, so the argument is 2^32 + 13. Cut to 32 bits it would be 13
    // and map to 14; the full value is unknown and must give 0.
    EXPECT_EQ(VTCapability::Impl::mapDenialReasonToNative(std::uint64_t{1} << 32 | 13), 0u) << "not cut to 32 bits";

    const CCapability waiting(false, 13);
    const auto denied = VTCapability::Impl::initWithNativeCapability(&waiting);
    EXPECT_FALSE(denied->allowed());
    EXPECT_EQ(denied->denialReason(), VTCapabilityDenialReasonWaitingPasscode);
    // A denied capability hashes to 200 xor its host reason, here 200 ^ 15 = 199. The host number
    // 15 is used, not the native 13.
    EXPECT_EQ(denied->hash(), 200u ^ 15u);
    const CCapability allowed(true, 0);
    // For an allowed capability the base is 100, and reason 0 leaves it unchanged.
    EXPECT_EQ(VTCapability::Impl::initWithNativeCapability(&allowed)->hash(), 100u);
    EXPECT_TRUE(denied->isEqual(VTCapability::Impl::initWithNativeCapability(&waiting).get()));
    EXPECT_FALSE(denied->isEqual(VTCapability::Impl::initWithNativeCapability(&allowed).get()));
}

// Builds a challenge in which only the realms and the location can be chosen. Each one made gets
// its own request id, so two calls with the same arguments still give challenges that are not
// equal.
CChallenge Challenge(CChallenge::RealmsByAuthMethod realms, const std::string& location = "")
{
    return CChallenge("r", "h.example.org", false, false, true, false, true, location, std::move(realms));
}

// A challenge with the realms given and the request id of another: ids are 16 bits
// and wrap, so one of the next 65536 challenges made has it again.
CChallenge ChallengeWithId(std::uint16_t id, const CChallenge::RealmsByAuthMethod& realms)
{
    // The bound is inclusive, giving 65537 tries, one more than there are 16-bit ids.
    for (int made = 0; made <= 0x10000; ++made) {
        CChallenge challenge = Challenge(realms);
        if (challenge.GetId() == id) {
            return challenge;
        }
    }
    // ASSERT macros return without a value and cannot be used in a function that returns one, so
    // the failure is noted and some challenge is still returned.
    ADD_FAILURE() << "no challenge with id " << id;
    return Challenge(realms);
}

// Equality takes each method's realms as a set and leaves out the failure count:
// the hash must do the same, or equal challenges land apart in a hash table.
TEST(VTChallenge, EqualChallengesHashAlikeWhateverTheirRealmOrderAndFailureCount)
{
    const CChallenge native = Challenge({{1, {"a", "b"}}, {4, {"c"}}});
    const auto first = VTChallenge::Impl::initWithNativeChallenge(&native);

    // A copy keeps the request id, so the failure count is the only thing that differs from the
    // first challenge.
    CChallenge failedAgain = native;
    failedAgain.IncrementFailureCount();
    const auto retried = VTChallenge::Impl::initWithNativeChallenge(&failedAgain);
    EXPECT_EQ(retried->failureCount(), 1u);
    EXPECT_TRUE(first->isEqual(retried.get()));
    EXPECT_EQ(first->hash(), retried->hash());

    // Differs from the first in three ways that must not matter: the order of the realms, a
    // repeated "b", and realms under method 9, which the comparison is expected to pass over.
    const CChallenge reordered = ChallengeWithId(native.GetId(), {{1, {"b", "a", "b"}}, {4, {"c"}}, {9, {"x"}}});
    const auto second = VTChallenge::Impl::initWithNativeChallenge(&reordered);
    // Equality also depends on the request id. If the ids differed, the checks below would fail
    // for a reason that has nothing to do with realms.
    ASSERT_EQ(second->requestId(), first->requestId());
    // The getter gives the realms back in their order and with the repeat; only comparing and
    // hashing treat them as a set.
    EXPECT_THAT(second->realmsForAuthMethod(VTAuthorizationMethodDigest), ElementsAre("b", "a", "b"));
    EXPECT_TRUE(first->isEqual(second.get()));
    // Asked in both directions, because a test for mere inclusion could hold one way and not the
    // other.
    EXPECT_TRUE(second->isEqual(first.get()));
    EXPECT_EQ(first->hash(), second->hash());

    // The id is the same again, so the missing realm "b" is the only possible cause of the
    // inequality.
    const CChallenge fewer = ChallengeWithId(native.GetId(), {{1, {"a"}}, {4, {"c"}}});
    EXPECT_FALSE(first->isEqual(VTChallenge::Impl::initWithNativeChallenge(&fewer).get()));
    // Now the realms are the same and only the request id is new.
    const CChallenge another = Challenge({{1, {"a", "b"}}, {4, {"c"}}});
    EXPECT_FALSE(first->isEqual(VTChallenge::Impl::initWithNativeChallenge(&another).get())) << "another request";

    // compareRealms works on the two maps passed to it. {a, b} matches {b, a, a} as a set; the
    // same realms under another method, a smaller set and an empty map do not match.
    const VTChallenge::RealmMap ab = {{VTAuthorizationMethodDigest, {"a", "b"}}};
    EXPECT_TRUE(first->compareRealms(ab, {{VTAuthorizationMethodDigest, {"b", "a", "a"}}}));
    EXPECT_FALSE(first->compareRealms(ab, {{VTAuthorizationMethodBasic, {"a", "b"}}}));
    EXPECT_FALSE(first->compareRealms(ab, {{VTAuthorizationMethodDigest, {"a"}}}));
    EXPECT_FALSE(first->compareRealms(ab, {}));
}

TEST(VTChallenge, LocationAndMethodsCarried)
{
    // Method 4 is the one read back below, as Bearer; the neighbours with other realms would show
    // up if the wrong entry were taken.
    CChallenge withLocation = Challenge({{0, {"x"}}, {4, {"y"}}, {5, {"z"}}, {-1, {"w"}}}, "https://login.example.org/");
    const auto challenge = VTChallenge::Impl::initWithNativeChallenge(&withLocation);
    EXPECT_EQ(challenge->location(), "https://login.example.org/");
    EXPECT_TRUE(challenge->portalUserTokenSupported());
    EXPECT_FALSE(challenge->hashCredentialSupported());
    EXPECT_THAT(challenge->realmsForAuthMethod(VTAuthorizationMethodBearer), ElementsAre("y"));
    CChallenge withoutLocation = Challenge({});
    // A challenge without a location gives no value at all, not an empty string.
    EXPECT_EQ(VTChallenge::Impl::initWithNativeChallenge(&withoutLocation)->location(), std::nullopt);
    // The cast gives the null pointer a type, so that the form taking a CChallenge pointer is the
    // one called.
    EXPECT_EQ(VTChallenge::Impl::initWithNativeChallenge(static_cast<const CChallenge*>(nullptr)), nullptr);
}

TEST(VTUserToUserInformation, AnEmptyRecordGivesNullAndEqualRecordsAreEqual)
{
    EXPECT_EQ(VTUserToUserInformation::Impl::initWithUserToUserInformation(nullptr), nullptr);
    auto record = std::make_shared<CUserToUserInformation>();
    record->m_sUCID = "00001002161234567890";
    record->m_sVDNName = "Sales";
    record->m_sCollectedDigits = "42";
    record->m_bParsedSuccessfully = true;
    const auto first = VTUserToUserInformation::Impl::initWithUserToUserInformation(record);
    EXPECT_EQ(first->ucid(), "00001002161234567890");
    EXPECT_EQ(first->vdnName(), "Sales");
    EXPECT_EQ(first->collectedDigits(), "42");
    EXPECT_TRUE(first->isParsedSuccessfully());
    // The second object is built from a copy of the record, so the equality cannot come from both
    // sharing one pointer.
    const auto second =
        VTUserToUserInformation::Impl::initWithUserToUserInformation(std::make_shared<CUserToUserInformation>(*record));
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_EQ(first->hash(), second->hash());
    // Changes the record that the first object was made from. The first must keep "42": if it
    // still read from the record, it would show "43" as well and equal the new object.
    record->m_sCollectedDigits = "43";
    EXPECT_FALSE(first->isEqual(VTUserToUserInformation::Impl::initWithUserToUserInformation(record).get()));
}

TEST(VTVideoChannel, FreshAndNativeChannels)
{
    // A channel made from just an id starts out enabled, with no direction requested or
    // negotiated.
    const auto fresh = VTVideoChannel::initWithChannelId(5);
    EXPECT_EQ(fresh->channelId(), 5);
    EXPECT_TRUE(fresh->enabled());
    EXPECT_EQ(fresh->requestedDirection(), 0u);
    EXPECT_EQ(fresh->negotiatedDirection(), 0u);
    EXPECT_FALSE(fresh->isPresentationChannel());

    media::CVideoChannel native(7);
    native.m_eType = 2;
    // 7 is not a known direction and must become 0, while the receive-only direction below is kept
    // as 2. The disabled reason 6 is likewise expected to become 0, whereas 5, set further down,
    // is kept.
    native.m_eRequestedMediaDirection = 7;
    native.m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_RECVONLY;
    native.m_eDisabledReason = 6;
    native.m_eStatus = 2;
    auto channel = VTVideoChannel::Impl::initWithNativeVideoChannel(&native);
    EXPECT_FALSE(channel->isPresentationChannel());
    EXPECT_EQ(channel->requestedDirection(), 0u);
    EXPECT_EQ(channel->negotiatedDirection(), 2u);
    EXPECT_EQ(channel->disabledReason(), 0u);
    EXPECT_EQ(channel->overloadVideoStatus(), 2u);
    native.m_eType = media::CVideoChannel::kContentPresentation;
    native.m_eDisabledReason = 5;
    // The flag and the disabled reason change together here, so the check that the channel is no
    // longer enabled covers the two in combination.
    native.m_bNegotiatedMediaStatus = false;
    channel = VTVideoChannel::Impl::initWithNativeVideoChannel(&native);
    EXPECT_TRUE(channel->isPresentationChannel());
    EXPECT_EQ(channel->disabledReason(), 5u);
    EXPECT_FALSE(channel->enabled());
    EXPECT_EQ(VTVideoChannel::Impl::initWithNativeVideoChannel(nullptr), nullptr);
}

TEST(VTVideoChannel, CopiesAreDeep)
{
    media::CVideoChannel native(3, true, media::eMEDIA_DIRECTION_SENDONLY, media::CVideoChannel::kContentPresentation);
    auto original = VTVideoChannel::Impl::initWithNativeVideoChannel(&native);
    const std::shared_ptr<VTVideoChannel> copy = original->copyWithZone();
    // Three separate native channels are required: the copy's, the original's and the test's own.
    // The next comparison looks through the pointers and demands equal content.
    EXPECT_NE(VTVideoChannel::Impl::nativeVideoChannel(*copy), VTVideoChannel::Impl::nativeVideoChannel(*original));
    EXPECT_NE(VTVideoChannel::Impl::nativeVideoChannel(*copy), &native);
    EXPECT_EQ(*VTVideoChannel::Impl::nativeVideoChannel(*copy), *VTVideoChannel::Impl::nativeVideoChannel(*original));
    // With the original gone, the values below can only come from what the copy holds itself.
    original.reset();
    EXPECT_EQ(copy->channelId(), 3);
    EXPECT_EQ(copy->requestedDirection(), 1u);
    EXPECT_TRUE(copy->isPresentationChannel());
}

TEST(VTMediaDetails, EncryptionTypesTradePlacesAndUnknownOnesAreLogged)
{
    test::CCapturingLogSink log(0);
    // The index is the native type and the entry the host type: 1 and 2 trade places, 3 and 4 as
    // well, and 0 stays.
    const std::uint32_t expected[] = {0, 2, 1, 4, 3};
    for (std::uint32_t native = 0; native < 5; ++native) {
        EXPECT_EQ(VTAudioDetails::Impl::mapEncryptionType(native), expected[native]);
        EXPECT_EQ(VTVideoDetails::Impl::mapEncryptionType(native), expected[native]);
    }
    // Only the audio mapping is asked about 9, so exactly one log line is expected, along with the
    // fallback to 0.
    EXPECT_EQ(VTAudioDetails::Impl::mapEncryptionType(9), 0u);
    EXPECT_THAT(log.Matching("Unknown encryption type: 9"), SizeIs(1));
}

TEST(VTMediaDetails, AudioDetailsCarryTheRecord)
{
    // Fields that are not set here keep their defaults, which the checks on tunnelling, the local
    // port and the remote address rely on.
    media::CAudioDetails native;
    native.m_sLocalAddress = "127.0.0.1";
    native.m_usRemotePort = 40002;
    native.m_sCodecName = "OPUS";
    native.m_nEncryptionType = 3;
    native.m_bProxied = true;
    native.m_Statistics.m_ullPacketsReceived = 812;
    native.m_Statistics.m_unRoundTripMs = 31;
    native.m_Quality.m_unCurrentAccelerateRate = 6;
    native.m_Quality.m_unLocalFractionLost = 2;
    const auto details = VTAudioDetails::Impl::initWithNativeDetails(&native);
    EXPECT_EQ(details->localIPAddress(), "127.0.0.1");
    EXPECT_EQ(details->remotePort(), 40002u);
    EXPECT_EQ(details->codec(), "OPUS");
    // The native type 3 goes through the swap and comes out as 4.
    EXPECT_EQ(details->encryptionType(), 4u);
    EXPECT_TRUE(details->isMediaProxied());
    EXPECT_FALSE(details->isMediaTunneled());
    EXPECT_EQ(details->numberOfPacketsReceived(), 812u);
    EXPECT_EQ(details->roundTripTimeMilliseconds(), 31u);
    EXPECT_EQ(details->currentAccelerateRate(), 6u);
    EXPECT_EQ(details->localFractionLost(), 2u);
    const std::string description = details->description();
    EXPECT_EQ(description.rfind("<VTAudioDetails: 0x", 0), 0u) << description;
    EXPECT_THAT(description, HasSubstr("    codec = OPUS;\n"));
    // An empty text is printed as a pair of quotes, while OPUS and the address appear without any.
    EXPECT_THAT(description, HasSubstr("    remoteIPAddress = \"\";\n"));
    // Two neighbouring lines in one search check the order of the properties as well as their
    // values.
    EXPECT_THAT(description, HasSubstr("    localIPAddress = 127.0.0.1;\n    localPort = 0;\n"));
}

TEST(VTMediaDetails, VideoDetailsCarryBothStatistics)
{
    media::CVideoDetails native;
    native.m_nChannelId = 2;
    native.m_unPayloadType = 96;
    native.m_nEncryptionType = 1;
    native.m_bRtcpEncrypted = true;
    // The sent and received streams get different fields and values, so exchanging the two would
    // fail the checks below.
    native.m_TransmitStatistics.m_unWidth = 1280;
    native.m_TransmitStatistics.m_unRTP8021pTag = 5;
    native.m_TransmitStatistics.m_unRTPDSCP = 34;
    native.m_ReceiveStatistics.m_unPacketCount = 77;
    native.m_ReceiveStatistics.m_unPacketLossFraction = 3;
    const auto details = VTVideoDetails::Impl::initWithNativeDetails(&native);
    EXPECT_EQ(details->channelId(), 2u);
    EXPECT_EQ(details->payloadType(), 96u);
    EXPECT_EQ(details->encryptionType(), 2u);
    EXPECT_TRUE(details->isRTCPEncrypted());
    EXPECT_EQ(details->transmitStatistics()->width(), 1280u);
    EXPECT_EQ(details->transmitStatistics()->RTP8021pTag(), 5u);
    EXPECT_EQ(details->transmitStatistics()->RTPDSCP(), 34u);
    EXPECT_EQ(details->receiveStatistics()->packetCount(), 77u);
    EXPECT_EQ(details->receiveStatistics()->packetLossFraction(), 3u);

    // The statistics describe themselves on one line, the sent stream's own marks first.
    const std::string receive = details->receiveStatistics()->description();
    EXPECT_EQ(receive.find('\n'), std::string::npos);
    // The description starts with the brace, without the class name and address that the details
    // object prints.
    EXPECT_EQ(receive.rfind(" {", 0), 0u) << receive;
    EXPECT_THAT(receive, HasSubstr("packetCount = 77;"));
    const std::string transmit = details->transmitStatistics()->description();
    EXPECT_EQ(transmit.find('\n'), std::string::npos);
    // The two marks that belong to the sent stream stand in braces of their own, ahead of the
    // remaining fields such as the width.
    EXPECT_EQ(transmit.rfind(" {    RTP8021pTag = 5;    RTPDSCP = 34;} ", 0), 0u) << transmit;
    EXPECT_THAT(transmit, HasSubstr("width = 1280;"));
    EXPECT_THAT(details->description(), HasSubstr("    payloadType = 96;\n"));
}

}  // namespace
}  // namespace vantorkit
