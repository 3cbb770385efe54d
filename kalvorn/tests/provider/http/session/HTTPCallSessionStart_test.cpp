// A call's start, its events and the SDP it exchanges, against a scripted call
// service on a manual loop, with the loopback media engine.
#include <gtest/gtest.h>

#include <json/value.h>

#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "provider/http/session/CallSessionTestSupport.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

using test::CCallEventRecorder;
using test::Steps;
using test::Strings;
using test::service::Telephony;
namespace SM = HTTPCallStateMachine;

using test::Action;
using test::kAnswer;
using CallSessionStartTest = test::CallSessionCallTest;

// Then chains scripted steps, so the checks in the last lambda run once the call has been
// connected, offered, answered and established.
TEST_F(CallSessionStartTest, TheServiceAsksForTheOfferAndItsAnswerStartsTheMedia)
{
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Established(), {[&] {
        EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
        // The whole list is compared, so an event that is added, missing, repeated or out of order
        // fails the test. The call alerts here; a script that stops at Answered() hears no "state
        // 2" or "remote alerting 0".
        EXPECT_EQ(heard->heard, (Strings{"state 1", "started", "state 2", "remote alerting 0", "state 4",
                                         "established", "capabilities"}));
        EXPECT_TRUE(manager->HasCallSession("C1")) << "kept under the service's id";
        EXPECT_EQ(manager->GetCallSessions().size(), 1u);
        EXPECT_TRUE(session->GetDetails().m_bAnswered);
        // The engine knows its media by the session's id, cast to the signed type that the engine
        // takes.
        EXPECT_TRUE(engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())));
        EXPECT_NE(offer.find("m=audio "), std::string::npos);
        EXPECT_EQ(offer.find("norvane-media-connectivity-check-supported"), std::string::npos)
            << "no connectivity check is configured";
        EXPECT_TRUE(log.Matching("Unexpected event").empty());
    }})));
}

// The create-call body carries the call's channels and, by call type, its conference or
// user-to-user data with the remote party; never the offer, which goes when the service asks.
TEST_F(CallSessionStartTest, TheCreateCallPreferencesFollowTheCallType)
{
    // The conferenceData expected below has webCollaboration true, which goes with this flag being
    // on.
    configuration.m_ucWebCollaborationFlag = 1;
    CProviderCallCreationInfo info;
    info.remoteAddress = "sip:bob@example.com";
    info.portalToken = "portal-token";
    info.conferenceId = "meeting";
    info.conferencePasscode = "1234";
    info.contextId = "context";
    Run(test::CScriptedLoop::Then(Connected(), {[&] {
        // Type 0 names no participant, type 1 adds conferenceData and type 2 adds userToUserData;
        // types 1 and 2 both name the remote party. Each type gets its own session, so nothing
        // carries over from the call before.
        for (const std::int32_t callType : {0, 1, 2}) {
            info.callType = callType;
            const auto call = NewSession(info);
            call->SetRemoteAddress(info.remoteAddress);
            call->Start();
            // This must be read before the next pass starts its call, because it returns only the
            // latest request.
            const Json::Value body = LastRequestBody();
            EXPECT_FALSE(body.isMember("sdpOffer"));
            // Both sides go through JsonText, so the layout of the literal does not matter, only
            // its members and values.
            EXPECT_EQ(test::JsonText(body["audioChannel"]),
                      test::JsonText(test::ParseJson(
                          R"({"channelId":"inst-audio-1","direction":"SEND_RECEIVE","state":"ENABLE"})")));
            // Indexing a const Json::Value by a missing member gives a null value of size 0, so
            // type 0 passes whether "participants" is absent or an empty array.
            EXPECT_EQ(body["participants"].size(), callType == 0 ? 0u : 1u) << "call type " << callType;
            if (callType != 0) {
                EXPECT_EQ(body["participants"][0]["remoteAddress"].asString(), "sip:bob@example.com");
            }
            EXPECT_EQ(body.isMember("userToUserData"), callType == 2);
            EXPECT_EQ(body.isMember("conferenceData"), callType == 1);
            if (callType == 1) {
                EXPECT_EQ(test::JsonText(body["conferenceData"]),
                          test::JsonText(test::ParseJson(R"({"meetingToken":"portal-token","meetingId":"meeting",
                              "meetingPasscode":"1234","ott":true,"tdlp":false,"video":true,"webCollaboration":true,
                              "webRTCAbleRemote":false})")));
            }
            if (callType == 2) {
                EXPECT_EQ(body["userToUserData"]["contextId"].asString(), "context");
            }
        }
        // The token did go out, as meetingToken in the type 1 body, so an empty match means that
        // sending the body did not write it to the log.
        EXPECT_TRUE(log.Matching("portal-token").empty()) << "the meeting token is the portal token";
    }}));
}

// With media tunneling on, the offer announces the check; the first test has it off and finds no
// such attribute. Since the answer does not ask for the check, its state must still come to done,
// or the call would go on waiting for it.
TEST_F(CallSessionStartTest, AnAwaitedConnectivityCheckIsOfferedOnTheAudioLine)
{
    configuration.m_ucMediaTunnelingEnabled = 1;
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Answered(), {[&] {
        EXPECT_NE(offer.find("a=norvane-media-connectivity-check-supported"), std::string::npos) << offer;
        EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_DONE)
            << "the answer asks for no check";
    }})));
}

TEST_F(CallSessionStartTest, AnEmptyLocalAddressFailsTheStartBeforeAnyMedia)
{
    facilities->localIP = "";
    Run(test::CScriptedLoop::Then(Connected(), {[&] {
        // Connecting has already sent requests, so the test compares against a count taken just
        // before Start() instead of against zero.
        const std::size_t requests = service.Rest()->sends.size();
        session->Start();
        // There is no "started" here: the call goes straight to its failure state and reports the
        // failure once.
        EXPECT_EQ(heard->heard, (Strings{"state 12", "failed 23"}));
        // A null manager shows that the start gave up before it set up any offer/answer handling.
        EXPECT_EQ(session->GetOfferAnswerManager(), nullptr);
        EXPECT_EQ(service.Rest()->sends.size(), requests) << "no create-call";
        EXPECT_EQ(log.Matching("StartYBQCall(): Empty Local IP address").size(), 1u);
    }}));
}

// A writer that makes no text of the offer: the call fails as one without an offer,
// instead of reaching the service without one.
TEST_F(CallSessionStartTest, AnOfferThatCannotBeWrittenFailsTheStart)
{
    Run(test::CScriptedLoop::Then(Connected(), {[&] {
        const std::size_t requests = service.Rest()->sends.size();
        // The first pass leaves text in sText but returns false, the second returns true with an
        // empty text. Both must fail, so the caller has to check the result as well as the text.
        for (const bool bWritten : {false, true}) {
            SCOPED_TRACE(bWritten ? "an empty text" : "a failed writer");
            const auto call = NewSession();
            const auto calls = CCallEventRecorder::On(call);
            // The writer captures bWritten by reference, so it may only be called during this pass
            // of the loop, which holds as Start() asks for the text before it returns.
            call->SetSDPWriter([&](media::CMediaSession&, bool, bool, bool, std::string& sText) {
                sText = bWritten ? "" : "v=0\r\n";
                return bWritten;
            });
            call->Start();
            EXPECT_EQ(calls->heard, (Strings{"state 12", "failed 23"}));
            // One count taken before the loop serves both passes, because neither of them may send
            // anything.
            EXPECT_EQ(service.Rest()->sends.size(), requests) << "no create-call";
        }
        // One line for each pass: a failed writer and an empty text are logged alike.
        EXPECT_EQ(log.Matching("StartYBQCall(): SDP text generation failed.").size(), 2u);
    }}));
}

// An answer the offer/answer manager refuses fails the call with code 25, once, and ends it at
// the service, also when the service's callEstablished came before the failure was handled.
class CallSessionRefusedAnswerTest : public CallSessionStartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallSessionRefusedAnswerTest, FailsTheCallOnceAndEndsIt)
{
    const bool bEstablishedFirst = GetParam();
    // This lives outside the steps because one step sets it and the next reads it; the lambdas
    // share it by reference.
    std::size_t requests = 0;
    Run(test::CScriptedLoop::Then(Connected(), {
        [&] {
            session->Start();
            // The create-call reply gives the call its id, so it has to come before the
            // notifications below, which address the call as C1.
            service.Answer(201, test::service::kCallType, R"({"callId":"C1"})");
        },
        [&] { service.Websocket().ReceiveText(Telephony("C1", "createMediaRequest")); },
        [&] {
            // Video only, to an audio offer: not an answer to it.
            const std::string video = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                      "m=video 40000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
            // Counted after the create-call and before the bad answer, so that the only request
            // added later is the one that ends the call.
            requests = service.Rest()->sends.size();
            service.Websocket().ReceiveText(
                Telephony("C1", "processMediaRequest", Action("INITIAL_MEDIA", video, "ANSWER")));
            // Sent in the same step as the answer, so callEstablished arrives before the loop gets
            // to the next step, where the failure is checked.
            if (bEstablishedFirst) {
                service.Websocket().ReceiveText(Telephony("C1", "callEstablished"));
            }
        },
        [&] {
            // The list is the same for both parameters: a callEstablished that follows the refused
            // answer adds neither "established" nor a second failure.
            EXPECT_EQ(heard->heard, (Strings{"state 1", "started", "state 12", "failed 25"}));
            EXPECT_EQ(session->GetMachineStateId(), SM::eENDING);
            // An ASSERT, because LastRequestBody() below would otherwise read some earlier
            // request.
            ASSERT_EQ(service.Rest()->sends.size(), requests + 1) << "the end-call request";
            EXPECT_EQ(LastRequestBody()["action"].asString(), "END");
            EXPECT_FALSE(engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())));
            // The call stays in eENDING until the service replies; this reply is what lets the
            // next step hear "ended 0" and "destroyed".
            service.Answer(200, "", "");
        },
        [&] {
            EXPECT_EQ(heard->heard,
                      (Strings{"state 1", "started", "state 12", "failed 25", "state 14", "ended 0", "destroyed"}));
            EXPECT_EQ(log.Matching("ProcessInitialAnswer(): m_pMedia->ProcessAnswer failed").size(), 1u);
            // The call was the connection's last use: it ends the service session.
            ASSERT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
            service.Answer(204, "", "");
        },
    }));
}

// Two suites with one value each, so that the prefix in the test name says which order ran,
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(AnswerAlone, CallSessionRefusedAnswerTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(EstablishedFirst, CallSessionRefusedAnswerTest, ::testing::Values(true));

// Once the manager holds the first final answer, a second one to the initial offer is ignored,
// even one it would refuse: the call is established on the first.
TEST_F(CallSessionStartTest, ASecondFinalAnswerToTheInitialOfferIsIgnored)
{
    // Answered() stops before callEstablished, which leaves the gap in which a second answer can
    // arrive.
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Answered(), {
        [&] {
            // Checks the precondition: if the manager had not yet taken the first answer, the one
            // below would count as the first and be refused.
            ASSERT_TRUE(session->GetOfferAnswerManager()->IsReOfferPending());
            // The same video-only description that fails a call when it comes first, here with
            // version 2 in its origin line.
            const std::string video = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                      "m=video 40000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
            service.Websocket().ReceiveText(
                Telephony("C1", "processMediaRequest", Action("INITIAL_MEDIA", video, "ANSWER")));
        },
        [&] {
            EXPECT_EQ(log.Matching("ProcessInitialAnswer(): SDP has received previously. Ignoring new message.").size(),
                      1u);
            // The second answer must be dropped before it is processed; had it been tried, it
            // would have left this failure line.
            EXPECT_TRUE(log.Matching("ProcessAnswer failed").empty());
            service.Websocket().ReceiveText(Telephony("C1", "callEstablished"));
        },
        [&] {
            EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
            // Nothing in the list stems from the second answer; the call goes on as if it had not
            // come.
            EXPECT_EQ(heard->heard, (Strings{"state 1", "started", "state 4", "established", "capabilities"}));
            EXPECT_TRUE(engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())));
        },
    })));
}

// The answer of the call, padded with attribute lines of the media to exactly that many bytes.
std::string AnswerOfSize(std::size_t size)
{
    // A size at or below that of kAnswer returns it unpadded. Otherwise the gap must be at least
    // 10 bytes, the shortest line the loop can write.
    std::string sdp = kAnswer;
    while (sdp.size() < size) {
        const std::size_t left = size - sdp.size();
        // A full line is written only when more than 1100 bytes are left, so over 100 always
        // remain for the next one. With 2500 left the lines are 1000, 1000 and 500; cutting at
        // 1000 instead could leave a rest of under 10, and line - 10 would wrap around.
        const std::size_t line = left > 1100 ? 1000 : left;
        // "a=x-pad:" is 8 bytes and the line end 2, hence the 10: a line of 1000 has 990 letters.
        sdp += "a=x-pad:" + std::string(line - 10, 'p') + "\r\n";
    }
    return sdp;
}

// The notification channel logs the data it received; no line after it holds the text.
void ExpectOnlyTheChannelLogged(const test::CCapturingLogSink& log, const std::string& text)
{
    // No match at all passes too; the rule is only about which lines may hold the text.
    for (const std::string& line : log.Matching(text)) {
        // The failure message is cut to 120 characters, since a matching line can hold an SDP of
        // more than 64 KB.
        EXPECT_NE(line.find("Received notification channel data"), std::string::npos) << line.substr(0, 120);
    }
}

// An SDP answer of the bound's size is taken; one byte more fails the call as an answer that
// cannot be read does (25), and the text reaches neither the log nor the SIP/SDP library.
class CallSessionSdpBoundTest : public CallSessionStartTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CallSessionSdpBoundTest, AnAnswerAboveTheBoundFailsTheCall)
{
    const std::size_t size = GetParam();
    const bool bTaken = size <= CHTTPCallSession::kMaxSdpBytes;
    // The size comes from the parameter but the bound is spelled out, so a change of kMaxSdpBytes
    // has to be made in this text too.
    const std::string sRefused =
        "IncomingSdp(): SDP of " + std::to_string(size) + " bytes refused: larger than 65536 bytes";
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Established(AnswerOfSize(size)), {[&] {
        if (bTaken) {
            EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
            EXPECT_EQ(heard->heard.back(), "capabilities");
            EXPECT_TRUE(log.Matching("refused: larger than").empty());
            // Leaves only this lambda; the checks below are for the refused size.
            return;
        }
        EXPECT_EQ(heard->heard, (Strings{"state 1", "started", "state 12", "failed 25"}));
        EXPECT_EQ(log.Matching(sRefused).size(), 1u);
        // The oversized text ends in the same log line as an answer the manager refuses, so both
        // failures take one path and share code 25.
        EXPECT_EQ(log.Matching("ProcessInitialAnswer(): m_pMedia->ProcessAnswer failed").size(), 1u);
        // "x-pad" occurs only in the padding, so finding it in another line would mean that the
        // SDP was written out there.
        ExpectOnlyTheChannelLogged(log, "x-pad");
    }})));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CallSessionSdpBoundTest,
                         ::testing::Values(CHTTPCallSession::kMaxSdpBytes, CHTTPCallSession::kMaxSdpBytes + 1),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and each must be unique, so the sizes are given as words.
                             return info.param > CHTTPCallSession::kMaxSdpBytes ? "OneByteOver" : "AtTheBound";
                         });

// A far end's offer above the bound fails the established call as one that cannot be answered.
TEST_F(CallSessionStartTest, AnOfferAboveTheBoundFailsTheCall)
{
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Established(), {
        [&] {
            // Drops the events of the establishment, so the list below starts with the far end's
            // offer. The "capabilities" in it is therefore a new one.
            heard->heard.clear();
            service.Websocket().ReceiveText(Telephony(
                "C1", "processMediaRequest",
                Action("INCOMING_HOLD", AnswerOfSize(CHTTPCallSession::kMaxSdpBytes + 1), "OFFER")));
        },
        [&] {
            EXPECT_EQ(heard->heard, (Strings{"capabilities", "state 12", "failed 25"}));
            EXPECT_EQ(log.Matching("IncomingSdp(): SDP of 65537 bytes refused: larger than 65536 bytes").size(), 1u);
            ExpectOnlyTheChannelLogged(log, "x-pad");
        },
    })));
}

// Every error category fails a starting call with its code, reported once.
TEST_F(CallSessionStartTest, AStartFailureIsReportedOnceWithTheCodeOfItsCategory)
{
    // Pairs of error category and expected failure code. Categories 0 to 25 are covered without a
    // gap; 99 lies outside that run and must give 15, the code that several of the others share.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> codes = {
        {0, 15},  {1, 15},  {2, 15},  {3, 14},  {4, 9},   {5, 15},  {6, 29},  {7, 15},  {8, 15},
        {9, 45},  {10, 46}, {11, 47}, {12, 48}, {13, 49}, {14, 50}, {15, 51}, {16, 15}, {17, 15},
        {18, 3},  {19, 15}, {20, 15}, {21, 52}, {22, 53}, {23, 6},  {24, 7},  {25, 15}, {99, 15},
    };
    Run(test::CScriptedLoop::Then(Connected(), {[&] {
        for (const auto& [category, code] : codes) {
            const auto call = NewSession();
            call->Start();
            // OnCallStartFailed is tested on a call that is really starting; in another state the
            // list below would prove nothing about a start.
            ASSERT_EQ(call->GetMachineStateId(), SM::eSTARTING);
            // The recorder joins after Start(), so it does not hear the events of the start
            // itself, only those of the failure.
            const auto calls = CCallEventRecorder::On(call);
            const auto error =
                std::make_shared<CHTTPError>(static_cast<CHTTPError::etHTTPErrorCategory>(category), "refused");
            call->OnCallStartFailed(error);
            // The second report must add nothing: the list still has one state change and one
            // failure.
            call->OnCallStartFailed(error);
            EXPECT_EQ(calls->heard, (Strings{"state 12", "failed " + std::to_string(code)})) << "category " << category;
        }
    }}));
}

// The connection's failure reaches a starting call whole: the service's error document keeps its
// code, its text and its retry delay.
TEST_F(CallSessionStartTest, AConnectionFailureKeepsTheServicesErrorDocument)
{
    // Writes out the protocol code, text and retry delay as well, which the plain "failed N" of
    // the base recorder leaves out. State changes still come from the base.
    class CFailureRecorder : public CCallEventRecorder {
    public:
        void OnProviderCallFailed(const ProviderCallPtr&, CallFailure failure) override
        {
            Add("failed " + std::to_string(failure.m_eError) + " " + std::to_string(failure.m_nProtocolErrorCode) +
                " " + failure.m_sProtocolErrorText + " " + std::to_string(failure.m_unSecondsUntilRetry));
        }
    };
    Run(test::CScriptedLoop::Then(Connected(), {[&] {
        const auto call = NewSession();
        call->Start();
        ASSERT_EQ(call->GetMachineStateId(), SM::eSTARTING);
        const auto calls = std::make_shared<CFailureRecorder>();
        call->AddListener(calls);
        const auto error = CHTTPChannelError_v1::Create();
        // The retryAfter of 1500 is expected as 2 in m_unSecondsUntilRetry: 1.5 seconds must not
        // be cut down to 1, or a retry would come too early.
        error->FromJson(test::ParseJson(
            R"({"error":[{"errorCode":5000023,"errorMsg":"Pending"}],"additionalData":{"retryAfter":1500}})"));
        call->OnConnectionFailed(connection, error);
        // The code is derived from the error's own category, so this test pins the document's
        // fields and leaves the table of codes to the test above.
        const std::uint32_t code = CHTTPCallSession::FailureReasonOf(error->GetCategory());
        EXPECT_EQ(calls->heard, (Strings{"state 12", "failed " + std::to_string(code) + " 5000023 Pending 2"}));
    }}));
}

// The answer keys of the service: every key of the offer and the answer is masked in the log.
TEST_F(CallSessionStartTest, NoSRTPKeyReachesTheLog)
{
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Answered(), {[&] {
        const auto at = offer.find("inline:");
        ASSERT_NE(at, std::string::npos) << offer;
        // Skips the 7 characters of "inline:" and takes the 40 after it, the start of the first
        // key in the offer.
        const std::string key = offer.substr(at + 7, 40);
        EXPECT_TRUE(log.Matching(key).empty());
        // Without this the test would also pass if no SDP were logged; the masked form shows that
        // the key lines were written.
        EXPECT_FALSE(log.Matching("inline:****").empty());
    }})));
}

TEST_F(CallSessionStartTest, TheFarEndsOfferIsAnsweredAndAnOfferGoesWhereTheServiceAsksForOne)
{
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Established(), {
        [&] {
            heard->heard.clear();
            // The session's own offer is sent back as the far end's, which gives an audio offer
            // that the session is able to answer.
            service.Websocket().ReceiveText(
                Telephony("C1", "processMediaRequest", Action("INCOMING_HOLD", offer, "OFFER")));
        },
        [&] {
            EXPECT_EQ(LastSentType(), "processMediaResponse");
            const Json::Value answer = LastSentAction();
            EXPECT_EQ(answer["action"].asString(), "INCOMING_HOLD") << "the action of the service's offer";
            EXPECT_EQ(answer["actionDetails"]["sdpType"].asString(), "ANSWER");
            EXPECT_NE(answer["actionDetails"]["sdp"].asString().find("m=audio "), std::string::npos);
            EXPECT_EQ(answer["actionDetails"]["audioChannel"]["channelId"].asString(), "inst-audio-1");
            // Answering an offer leaves the call established, unlike the offer made further down.
            EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
            // The service confirms the answer, which ends the far end's negotiation.
            const Json::Value notify = test::ParseJson(service.Websocket().sent.back().bytes);
            // The confirmation carries the requestId of the notification just sent, which ties it
            // to that answer.
            service.Websocket().ReceiveText(test::service::Notified(notify["notify"]["requestId"].asString()));
        },
        [&] {
            // The transaction has to be closed before the service asks for an offer, so that the
            // next exchange starts on its own.
            EXPECT_FALSE(connection->IsTransactionInProgress("C1"));
            service.Websocket().ReceiveText(Telephony("C1", "createMediaOfferRequest", Action("UPDATE_VIDEO")));
        },
        [&] {
            EXPECT_EQ(LastSentType(), "createMediaOfferResponse");
            const Json::Value reOffer = LastSentAction();
            EXPECT_EQ(reOffer["action"].asString(), "UPDATE_VIDEO");
            EXPECT_EQ(reOffer["actionDetails"]["sdpType"].asString(), "OFFER");
            EXPECT_EQ(test::JsonText(reOffer["actionDetails"]["audioChannel"]),
                      test::JsonText(test::ParseJson(
                          R"({"channelId":"inst-audio-1","direction":"SEND_RECEIVE","state":"ENABLE"})")));
            // Stops here on null, since the next line dereferences it.
            ASSERT_NE(session->GetLastMediaOffer(), nullptr);
            // The session keeps the offer as it was sent, the same text that the service received.
            EXPECT_EQ(session->GetLastMediaOffer()->GetSdp().ValueOr(""), reOffer["actionDetails"]["sdp"].asString());
            // An offer made at the service's request still waits for its answer, so the call is
            // now renegotiating.
            EXPECT_EQ(session->GetMachineStateId(), SM::eREMOTELY_RENEGOTIATING);
            EXPECT_TRUE(log.Matching("Unexpected event").empty());
        },
    })));
}

TEST_F(CallSessionStartTest, AnOfferThatCannotBeAnsweredFailsTheCall)
{
    Run(test::CScriptedLoop::Then(Connected(), test::CScriptedLoop::Then(Established(), {
        [&] {
            heard->heard.clear();
            // A version line alone has no media to answer. It is tiny, so this failure comes from
            // the content and not from the size bound.
            service.Websocket().ReceiveText(
                Telephony("C1", "processMediaRequest", Action("INCOMING_HOLD", "v=0\r\n", "OFFER")));
        },
        [&] {
            EXPECT_EQ(heard->heard, (Strings{"capabilities", "state 12", "failed 25"}));
            EXPECT_EQ(log.Matching("RemoteOfferAccepted(): HTTP Mid call re-negotiation fails; ending the call").size(),
                      1u);
        },
    })));
}

// The details a call action carries: the first participant, the conference data and its
// global session id, which is kept once set; each change reported once.
TEST_F(CallSessionStartTest, CallActionsUpdateTheCallsDetails)
{
    // One action as JSON, and the events that it alone must cause.
    struct Case {
        const char* action;
        Strings heard;
    };
    // The order matters, because one call takes the cases in turn. "Robert" comes without an
    // address and is reported with the one kept from Bob's case; the case after it repeats that
    // address and reports nothing.
    const Case cases[] = {
        {R"({"action":"RINGING"})", {}},
        {R"({"actionDetails":{"participants":[{"remoteAddress":"sip:bob@x","remoteDisplayName":"Bob"}]}})",
         {"remote party sip:bob@x/Bob"}},
        {R"({"actionDetails":{"participants":[{"remoteDisplayName":"Robert"}]}})", {"remote party sip:bob@x/Robert"}},
        {R"({"actionDetails":{"participants":[{"remoteAddress":"sip:bob@x"}]}})", {}},
        {R"({"actionDetails":{"conferenceData":{"conference":true,"meetingId":"m1","gsid":"g1",
            "webCollaborationUrl":"https://zwb?c=1"}}})",
         {"conference 1", "collaboration https://zwb?c=1&gsid=g1"}},
        // A later, different gsid leaves the first one: the next collaboration URL still carries g1.
        {R"({"actionDetails":{"conferenceData":{"meetingId":"m2","gsid":"g2"}}})", {}},
        {R"({"actionDetails":{"conferenceData":{"webCollaborationUrl":"https://zwb?c=2"}}})",
         {"collaboration https://zwb?c=2&gsid=g1"}},
        {R"({"actionDetails":{"conferenceData":{"webCollaborationUrl":""}}})", {"collaboration "}},
        {R"({"actionDetails":{"conferenceData":{"conference":false,"meetingId":"m3"}}})", {"conference 0"}},
    };
    // No Connected() steps are needed: the actions are handed straight to the session.
    Run({[&] {
        const auto call = NewSession();
        const auto calls = CCallEventRecorder::On(call);
        for (const Case& c : cases) {
            // Cleared for each case, so that an event is counted only against the action that
            // caused it.
            calls->heard.clear();
            const auto action = CHTTPCallAction_v1::Create();
            action->FromJson(test::ParseJson(c.action));
            call->OnCallDetailsChanged(action);
            EXPECT_EQ(calls->heard, c.heard) << c.action;
        }
        // The id goes from m1 to m2 without an event, then m3 arrives together with conference
        // false and is not taken.
        EXPECT_EQ(call->GetDetails().m_sConferenceId, "m2") << "kept while the call was no conference";
        EXPECT_EQ(call->GetDetails().m_sRemoteDisplayName, "Robert");
    }});
}

// What a refused media offer leads to, by the error's category (here as the event an idle
// call does not expect).
TEST_F(CallSessionStartTest, ARefusedMediaOfferFiresTheEventOfItsCategory)
{
    // The two categories that ask to wait share one event; the other three have one each.
    const std::vector<std::pair<CHTTPError::etHTTPErrorCategory, std::string>> cases = {
        {CHTTPError::CONFLICT, "AbortLocalNegotiation"},
        {CHTTPError::CALL_MEDIA_PRESERVED, "ConnectionFailed"},
        {CHTTPError::REQUEST_PENDING, "ReceivedRequestPendingResponse"},
        {CHTTPError::SERVER_NOT_READY, "ReceivedRequestPendingResponse"},
        {CHTTPError::SERVER_ERROR, "SendMediaOfferFailed"},
    };
    Run({[&] {
        // The call is never started, so it stays idle and logs the name of each event it does not
        // expect. That log line shows which event was fired.
        const auto call = CallSessionMediaTest::NewSession(nullptr);
        for (const auto& [category, event] : cases) {
            // ReceivedRequestPendingResponse is expected twice in the table, so without this the
            // second count would be 2.
            log.Clear();
            call->OnSendMediaOfferFailed(std::make_shared<CHTTPError>(category, "refused"));
            EXPECT_EQ(log.Matching("Unexpected event " + event + " in state").size(), 1u) << event;
        }
        // None of the five events may move an idle call.
        EXPECT_EQ(call->GetMachineStateId(), SM::eIDLE);
    }});
}

}  // namespace
}  // namespace vantorkit
