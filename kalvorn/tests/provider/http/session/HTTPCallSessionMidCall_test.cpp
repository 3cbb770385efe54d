// Mid-call operations over a scripted service: hold and unhold re-offers and their
// answers, the one resend after a pending request (on the loop's clock), the hold a
// conflict queues behind the far end's offer, the connection's loss and recovery, and
// the end a failed call posts for a session already let go of.
#include <gtest/gtest.h>

#include <algorithm>

#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::Steps;
using test::Strings;
constexpr auto Then = test::CScriptedLoop::Then;
namespace SM = HTTPCallStateMachine;

// The service's answer to a held offer.
constexpr char kHeldAnswer[] =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=recvonly\r\na=rtpmap:0 PCMU/8000\r\n";
// Error codes of the service: a pending request, and a conflict with the far end's negotiation.
constexpr int kRequestPending = 5000023;
constexpr int kConflict = 409;

// A callFailure with the service's error document, and its retry delay when given.
std::string CallFailure(int nCode, int nRetryAfterMs = -1)
{
    Json::Value error;
    error["error"][0]["errorCode"] = nCode;
    error["error"][0]["errorMsg"] = "refused";
    if (nRetryAfterMs >= 0) {
        error["additionalData"]["retryAfter"] = nRetryAfterMs;
    }
    Json::Value envelope = test::ParseJson(test::service::Telephony("C1", "callFailure"));
    envelope["notification"]["contents"]["messageDataType"] = "application/vnd.norvane.rmx.error.v1+json";
    envelope["notification"]["contents"]["messageData"] = WriteCompactJson(error);
    return WriteCompactJson(envelope);
}

// The service's answer to a notification it could not deliver.
std::string NotifyRefused(const std::string& sRequestId)
{
    return R"({"notified":{"version":"1","requestId":")" + sRequestId +
           R"(","results":{"failed":[{"application":"RMX","service":"telephony","resource":"x",
               "error":{"errorCode":500000,"errorMsg":"Refused"}}]}}})";
}

// The direction attribute of the audio line of an SDP text.
std::string AudioDirection(const std::string& sdp)
{
    for (const char* direction : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"}) {
        if (sdp.find(direction) != std::string::npos) {
            return direction + 2;
        }
    }
    return "";
}

class CallSessionMidCallTest : public test::CallSessionCallTest {
protected:
    // The client announced a re-offer with this action: the service asks for the offer, and
    // answers it.
    Steps Renegotiated(const std::string& sAction, const std::string& sAnswer = test::kAnswer)
    {
        return {
            [=, this] { AskForTheOffer(sAction); },
            [=, this] {
                ASSERT_EQ(LastSentType(), "processMediaResponse");
                reOffer = LastSentAction()["actionDetails"]["sdp"].asString();
                service.Websocket().ReceiveText(test::service::Telephony(
                    "C1", "processMediaResponse", test::Action(sAction, sAnswer, "ANSWER")));
            },
        };
    }
    void AskForTheOffer(const std::string& sAction)
    {
        ASSERT_EQ(LastSentType(), "processMediaRequest");
        ASSERT_EQ(LastSentAction()["action"].asString(), sAction);
        service.Websocket().ReceiveText(test::service::Telephony("C1", "processMediaRequest", test::Action(sAction)));
    }
    // Announcements of re-offers the client sent.
    std::size_t Announced() const
    {
        const auto& sent = service.Websocket().sent;
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& message) {
            return message.bytes.find(R"("messageType":"processMediaRequest")") != std::string::npos;
        }));
    }
    bool MediaRuns() const { return engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())); }

    std::string reOffer;
};

TEST_F(CallSessionMidCallTest, HoldAndUnholdRenegotiateTheMediaWithTheService)
{
    const Steps hold = {[&] {
        heard->heard.clear();
        session->Hold();
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_RENEGOTIATING);
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_HOLDING);
        EXPECT_FALSE(MediaRuns()) << "halted once the hold offer went out";
    }};
    const Steps held = {[&] {
        EXPECT_EQ(AudioDirection(reOffer), "sendonly");
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_HELD);
        EXPECT_EQ(heard->heard, (Strings{"state 5", "capabilities", "state 6", "held"}));
        EXPECT_FALSE(MediaRuns());
        heard->heard.clear();
        session->Unhold();
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_UNHOLDING);
    }};
    const Steps resumed = {[&] {
        EXPECT_EQ(AudioDirection(reOffer), "sendrecv");
        EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
        EXPECT_EQ(heard->heard, (Strings{"state 7", "capabilities", "state 4", "unheld"}));
        EXPECT_TRUE(MediaRuns());
        EXPECT_TRUE(log.Matching("Unexpected event").empty());
    }};
    Run(Then(Connected(), Then(Established(), Then(hold, Then(Renegotiated("HOLD", kHeldAnswer),
                                                               Then(held, Then(Renegotiated("UNHOLD"), resumed)))))));
}

// A hold whose offer cannot be written sends nothing: holding, then the hold failure 18; the
// call stays established with its media and may be held again.
TEST_F(CallSessionMidCallTest, AHoldWithoutAnOfferFailsWith18)
{
    const Steps refused = {[&] {
        heard->heard.clear();
        const std::size_t unAnnounced = Announced();
        session->SetSDPWriter([](media::CMediaSession&, bool, bool, bool, std::string&) { return false; });
        session->Hold();
        EXPECT_EQ(heard->heard, (Strings{"state 5", "hold failed 18"}));
        EXPECT_EQ(log.Matching("SetMidCallOperation(): Offer generation failed.").size(), 1u);
        EXPECT_EQ(Announced(), unAnnounced);
        EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
        EXPECT_TRUE(MediaRuns());
        session->SetSDPWriter(nullptr);
        session->Hold();
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_RENEGOTIATING) << "no operation left running";
    }};
    Run(Then(Connected(), Then(Established(), refused)));
}

// Answers that cannot be applied: the hold goes through all the same; the unhold leaves the
// call held and fails with 25.
TEST_F(CallSessionMidCallTest, UnusableAnswersHoldTheCallAndKeepItHeld)
{
    const Steps hold = {[&] { session->Hold(); }};
    const Steps held = {[&] {
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
        EXPECT_EQ(heard->heard.back(), "held");
        EXPECT_EQ(log.Matching("m_pMedia->ProcessAnswer failed for hold response.").size(), 1u);
        heard->heard.clear();
        session->Unhold();
    }};
    const Steps stillHeld = {[&] {
        EXPECT_EQ(heard->heard, (Strings{"state 7", "state 6", "unhold failed 25"}));
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_HELD);
        EXPECT_FALSE(MediaRuns());
    }};
    Run(Then(Connected(), Then(Established(), Then(hold, Then(Renegotiated("HOLD", "v=0\r\n"),
                                                               Then(held, Then(Renegotiated("UNHOLD", "v=0\r\n"),
                                                                               stillHeld)))))));
}

// The first pending answer resends the same offer once the delay has passed on the loop's
// clock (3000 ms when the service names none); the second fails the hold with 15 and the
// call goes on established, its media running again.
class CallSessionPendingRequestTest : public CallSessionMidCallTest, public ::testing::WithParamInterface<int> {};

TEST_P(CallSessionPendingRequestTest, IsResentOnceAfterItsDelay)
{
    {
        const int nRetryAfterMs = GetParam();
        const std::uint64_t ullDelay = nRetryAfterMs < 0 ? 3000 : static_cast<std::uint64_t>(nRetryAfterMs);
        std::string firstOffer;
        std::size_t unAnnounced = 0;
        const Steps refusedTwice = {
            [&] {
                heard->heard.clear();
                session->Hold();
            },
            [&] { AskForTheOffer("HOLD"); },
            [&] {
                firstOffer = LastSentAction()["actionDetails"]["sdp"].asString();
                unAnnounced = Announced();
                service.Websocket().ReceiveText(CallFailure(kRequestPending, nRetryAfterMs));
            },
            [&] {
                EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_RENEGOTIATING);
                script.Advance(ullDelay - 1);
            },
            [&] {
                EXPECT_EQ(Announced(), unAnnounced) << "not before the delay";
                script.Advance(1);
            },
            [&] {
                EXPECT_EQ(Announced(), unAnnounced + 1);
                AskForTheOffer("HOLD");
            },
            [&] {
                EXPECT_EQ(LastSentAction()["actionDetails"]["sdp"].asString(), firstOffer) << "the same offer";
                service.Websocket().ReceiveText(CallFailure(kRequestPending, nRetryAfterMs));
            },
            [&] {
                EXPECT_EQ(heard->heard, (Strings{"state 5", "hold failed 15"}));
                EXPECT_EQ(log.Matching("The request has been retried maximum number of times (1). Reporting failure.")
                              .size(),
                          1u);
                EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
                EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                EXPECT_TRUE(MediaRuns());
                script.Advance(ullDelay);
            },
            [&] { EXPECT_EQ(Announced(), unAnnounced + 1) << "no resend after the failure"; },
        };
        Run(Then(Connected(), Then(Established(), refusedTwice)));
    }
}

// -1: the service names no delay.
INSTANTIATE_TEST_SUITE_P(Delays, CallSessionPendingRequestTest, ::testing::Values(-1, 500));

// The resend is counted per operation: after a hold resent once, an unhold whose request is
// pending is resent too.
TEST_F(CallSessionMidCallTest, EachOperationGetsItsOwnResend)
{
    const auto pendingOnce = [&](const std::string& sAction) {
        return Steps{
            [=, this] { AskForTheOffer(sAction); },
            [&] { service.Websocket().ReceiveText(CallFailure(kRequestPending, 500)); },
            [&] {
                EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_RENEGOTIATING);
                script.Advance(500);
            },
        };
    };
    const Steps hold = {[&] { session->Hold(); }};
    const Steps held = {[&] {
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
        heard->heard.clear();
        session->Unhold();
    }};
    const Steps resumed = {[&] {
        EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
        EXPECT_EQ(heard->heard.back(), "unheld");
        EXPECT_TRUE(log.Matching("retried maximum number of times").empty());
    }};
    const Steps unheld = Then(held, Then(pendingOnce("UNHOLD"), Then(Renegotiated("UNHOLD"), resumed)));
    const Steps heldAfterAResend = Then(hold, Then(pendingOnce("HOLD"), Renegotiated("HOLD", kHeldAnswer)));
    Run(Then(Connected(), Then(Established(), Then(heldAfterAResend, unheld))));
}

// A failed unhold keeps the call held, its media stopped, and reports the unhold failure 15:
// the service refuses the re-offer, or the announcement of it cannot be sent.
class CallSessionFailedUnholdTest : public CallSessionMidCallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallSessionFailedUnholdTest, KeepsTheCallHeld)
{
    const bool bSendFails = GetParam();
    const Steps refused = {
        [&] {
            heard->heard.clear();
            session->Unhold();
        },
        [&] {
            if (bSendFails) {
                const Json::Value notify = test::ParseJson(service.Websocket().sent.back().bytes);
                service.Websocket().ReceiveText(NotifyRefused(notify["notify"]["requestId"].asString()));
            } else {
                service.Websocket().ReceiveText(CallFailure(500));
            }
        },
        [&] {
            EXPECT_NE(std::find(heard->heard.begin(), heard->heard.end(), "unhold failed 15"), heard->heard.end());
            EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
            EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_HELD);
            EXPECT_FALSE(MediaRuns());
            EXPECT_EQ(log.Matching("FailMidCallOperation(): Offer sending failed.").size(), 1u);
        },
    };
    Run(Then(Connected(),
             Then(Established(), Then({[&] { session->Hold(); }}, Then(Renegotiated("HOLD", kHeldAnswer), refused)))));
}

INSTANTIATE_TEST_SUITE_P(Failures, CallSessionFailedUnholdTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SendFailed" : "Refused");
                         });

// A hold the service refuses fails with 15. A hold the user asked for gets its media back and
// the call stays established; an automatic one (which stopped the media first) leaves the call
// held with its media stopped. Either way the next hold keeps the media until it is sent.
class CallSessionFailedHoldTest : public CallSessionMidCallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallSessionFailedHoldTest, EndsAsTheHoldBegan)
{
    const bool bAutomatic = GetParam();
    const Steps refused = {
        [&] {
            heard->heard.clear();
            session->SetIdentityOption(bAutomatic ? 0 : 1);
            session->Hold();
        },
        [&] { service.Websocket().ReceiveText(CallFailure(500)); },
        [&] {
            EXPECT_EQ(heard->heard, (Strings{"state 5", "hold failed 15"}));
            EXPECT_EQ(session->GetMachineStateId(), bAutomatic ? SM::eLOCALLY_HELD : SM::eESTABLISHED);
            EXPECT_EQ(session->GetState(), bAutomatic ? ePROVIDER_CALL_STATE_HELD : ePROVIDER_CALL_STATE_ESTABLISHED);
            EXPECT_EQ(MediaRuns(), !bAutomatic);
            EXPECT_TRUE(session->KeepsMediaOnHold());
        },
    };
    Run(Then(Connected(), Then(Established(), refused)));
}

INSTANTIATE_TEST_SUITE_P(AutomaticOrNot, CallSessionFailedHoldTest, ::testing::Bool());

// A conflict with the far end's negotiation reports nothing and queues the hold; the hold
// goes out again once the service's own offer has been answered.
TEST_F(CallSessionMidCallTest, AConflictQueuesTheHoldBehindTheFarEndsOffer)
{
    const Steps conflict = {
        [&] {
            heard->heard.clear();
            session->Hold();
        },
        [&] { service.Websocket().ReceiveText(CallFailure(kConflict)); },
        [&] {
            EXPECT_EQ(heard->heard, (Strings{"state 5"}));
            EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
            EXPECT_EQ(session->GetQueuedOperation(), ePROVIDER_CALL_OPERATION_HOLD);
            service.Websocket().ReceiveText(
                test::service::Telephony("C1", "processMediaRequest", test::Action("UPDATE_VIDEO", offer, "OFFER")));
        },
        [&] {
            ASSERT_EQ(LastSentType(), "processMediaResponse");
            EXPECT_EQ(LastSentAction()["actionDetails"]["sdpType"].asString(), "ANSWER");
            const std::size_t unAnnounced = Announced();
            const Json::Value notify = test::ParseJson(service.Websocket().sent.back().bytes);
            service.Websocket().ReceiveText(test::service::Notified(notify["notify"]["requestId"].asString()));
            EXPECT_EQ(Announced(), unAnnounced + 1) << "the queued hold";
        },
    };
    const Steps held = {[&] {
        EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_HELD);
        EXPECT_EQ(heard->heard.back(), "held");
        EXPECT_EQ(session->GetQueuedOperation(), ePROVIDER_CALL_OPERATION_NONE);
    }};
    Run(Then(Connected(), Then(Established(), Then(conflict, Then(Renegotiated("HOLD", kHeldAnswer), held)))));
}

// A lost connection reports the service unavailable once and leaves the call as it was; its
// return sends a refresh re-offer that keeps the media's direction, and the accepted answer
// reports the service available once.
struct RefreshCase {
    bool bHeld;
    int nState;
    const char* direction;
    etProviderCallState eState;
};

class CallSessionRefreshTest : public CallSessionMidCallTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(CallSessionRefreshTest, AfterTheConnectionCameBackKeepsTheCallsDirection)
{
    {
        const RefreshCase& c = GetParam();
        const Steps held = c.bHeld ? Then({[&] { session->Hold(); }}, Renegotiated("HOLD", kHeldAnswer)) : Steps{};
        const Steps lost = {[&] {
            heard->heard.clear();
            const auto pError = std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, "lost");
            session->OnConnectionFailed(connection, pError);
            session->OnConnectionFailed(connection, pError);
            EXPECT_EQ(heard->heard, (Strings{"service unavailable"}));
            EXPECT_FALSE(session->IsServiceAvailable());
            EXPECT_EQ(session->GetMachineStateId(), c.nState);
            session->OnConnectionEstablished(connection);
            EXPECT_EQ(session->GetMachineStateId(), SM::eLOCALLY_RENEGOTIATING);
        }};
        const Steps recovered = {[&] {
            EXPECT_EQ(AudioDirection(reOffer), c.direction);
            EXPECT_EQ(heard->heard, (Strings{"service unavailable", "service available"}));
            EXPECT_TRUE(session->IsServiceAvailable());
            EXPECT_EQ(session->GetMachineStateId(), c.nState);
            EXPECT_EQ(session->GetState(), c.eState);
            EXPECT_TRUE(log.Matching("Local IP address changed").empty()) << "the address stayed";
        }};
        const std::string sAnswer = c.bHeld ? kHeldAnswer : test::kAnswer;
        Run(Then(Connected(),
                 Then(Established(), Then(held, Then(lost, Then(Renegotiated("UNKNOWN_ACTION", sAnswer), recovered))))));
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallSessionRefreshTest,
                         ::testing::Values(RefreshCase{false, SM::eESTABLISHED, "sendrecv", ePROVIDER_CALL_STATE_ESTABLISHED},
                                           RefreshCase{true, SM::eLOCALLY_HELD, "sendonly", ePROVIDER_CALL_STATE_HELD}));

// The connection suspended for a change of the local address and resumed: the refresh offer
// carries the new address, which the media now use.
TEST_F(CallSessionMidCallTest, TheRefreshAfterAnAddressChangeCarriesTheNewAddress)
{
    const Steps changed = {
        [&] {
            heard->heard.clear();
            EXPECT_NE(offer.find("c=IN IP4 192.0.2.10"), std::string::npos) << offer;
            facilities->localIP = "198.51.100.20";
            connection->Suspend();
            connection->Resume();
        },
        [&] { service.Websocket().OnConnected(); },
        [&] { service.Websocket().ReceiveText(test::service::kDiscovery); },
        [&] { service.Websocket().ReceiveText(test::service::Subscribed("subscribeTelephony2")); },
    };
    const Steps recovered = {[&] {
        EXPECT_NE(reOffer.find("c=IN IP4 198.51.100.20"), std::string::npos) << reOffer;
        EXPECT_EQ(log.Matching("Local IP address changed from 192.0.2.10 to 198.51.100.20").size(), 1u);
        EXPECT_EQ(heard->heard, (Strings{"service unavailable", "service available"}));
        EXPECT_EQ(session->GetMachineStateId(), SM::eESTABLISHED);
    }};
    facilities->localIP = "192.0.2.10";
    Run(Then(Connected(), Then(Established(), Then(changed, Then(Renegotiated("UNKNOWN_ACTION"), recovered)))));
}

// An answered call that fails posts its end at the service; a session let go of before the
// post runs is not touched by it.
TEST_F(CallSessionMidCallTest, TheEndPostedByAFailureSparesASessionAlreadyGone)
{
    std::weak_ptr<CHTTPCallSession> gone;
    std::size_t unPosts = 0;
    const Steps failed = {
        [&] {
            unPosts = service.Requests(CHTTPRequest::ePOST);
            service.Websocket().ReceiveText(
                test::service::Telephony("C1", "processMediaRequest", test::Action("UPDATE_VIDEO", "v=0\r\n", "OFFER")));
            EXPECT_EQ(heard->heard.back(), "failed 25");
            // Let go of before the posted end runs.
            gone = session;
            manager->ClearCallSessions();
            session.reset();
            EXPECT_TRUE(gone.expired());
        },
        [&] { EXPECT_EQ(service.Requests(CHTTPRequest::ePOST), unPosts) << "no end-call for a session gone"; },
    };
    Run(Then(Connected(), Then(Established(), failed)));
}

}  // namespace
}  // namespace vantorkit
