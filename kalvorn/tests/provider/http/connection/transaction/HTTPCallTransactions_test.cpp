/*
 * Drives the call transactions by hand against a fake connection and checks what they send, what
 * they report and when they are released. A test builds a transaction on the connection's lock,
 * registers it, starts it, and then plays the service: it answers recorded requests, passes in
 * notifications and confirms or fails the notifies that were sent. The connection's event list is
 * shared with the recording listener, so sends, removals and reports stand in one order. Time-outs
 * run on the fake's loop, so a test that ends with Run() also shows that no timer was left to
 * report again.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "provider/http/connection/transaction/HTTPEndCallTransaction.h"
#include "provider/http/connection/transaction/HTTPMediaTransactions.h"
#include "provider/http/connection/transaction/HTTPStartCallTransaction.h"
#include "provider/http/connection/transaction/HTTPTerminateSessionTransaction.h"
#include "provider/http/protocol/FakeConnectionOperations.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::CFakeConnectionOperations;
using test::MakeResponse;

// Has to equal the calls href in the resources that CBench loads, since the tests compare request
// addresses with it. The end-call test appends "/C1" to it.
constexpr char kCallsURL[] = "https://h/rmx/calls";
constexpr char kCallMediaType[] = "application/vnd.norvane.rmx.call.v1+json";

// Records every report, into the connection's journal too, so the order of sends
// and reports can be checked.
class CRecordingListener : public IHTTPCallListener {
public:
    // The journal is held by reference and must outlive the last report. Most tests pass the
    // connection's own event list; a test whose connection goes first needs a separate vector.
    explicit CRecordingListener(std::vector<std::string>& journal) : m_Journal(journal) {}

    void OnCallStarted(const std::shared_ptr<CHTTPCall>&) override { Add("OnCallStarted"); }
    void OnCallRinging(const std::shared_ptr<CHTTPCallAction>& p) override { Add("OnCallRinging", p); }
    // A null action is stored as it comes, so a test can tell an established call that brought no
    // data from one that did.
    void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& p) override { Add("OnCallEstablished", p); }
    void OnCallEnded() override { Add("OnCallEnded"); }
    void OnCallStartFailed(const std::shared_ptr<CHTTPError>& e) override { Add("OnCallStartFailed", e); }
    void OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& p) override { Add("OnCallDetailsChanged", p); }
    void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& p) override { Add("OnIncomingMediaOffer", p); }
    void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& p) override { Add("OnIncomingMediaAnswer", p); }
    void OnSendMediaOfferSuccessful() override { Add("OnSendMediaOfferSuccessful"); }
    void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& e) override { Add("OnSendMediaOfferFailed", e); }
    void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& e) override { Add("OnMediaOfferFailed", e); }
    void OnSendMediaAnswerSuccessful() override { Add("OnSendMediaAnswerSuccessful"); }
    void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& e) override { Add("OnSendMediaAnswerFailed", e); }
    void OnIncomingVideoKeyFrameRequest() override { Add("OnIncomingVideoKeyFrameRequest"); }
    void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& p) override
    {
        Add("OnIncomingMediaOfferRequest", p);
    }

    // Failure reports hold the name and the error's text in one string, the others the bare name.
    // The two pointers below keep what the latest report of their kind handed over, so a later
    // report replaces them.
    std::vector<std::string> reports;
    std::shared_ptr<CHTTPError> lastError;
    std::shared_ptr<CHTTPCallAction> lastAction;

private:
    void Add(const std::string& name)
    {
        reports.push_back(name);
        m_Journal.push_back("listener " + name);
    }
    // Stores the action and leaves the recording to the overload above, so the action's content
    // does not appear in the report text.
    void Add(const std::string& name, const std::shared_ptr<CHTTPCallAction>& pAction)
    {
        lastAction = pAction;
        Add(name);
    }
    // Streams the error behind the name, which gives entries such as "OnCallStartFailed TIMEOUT,
    // Error Msg: Notification request timed out.". The pointer is dereferenced, so a report with a
    // null error would break the test itself.
    void Add(const std::string& name, const std::shared_ptr<CHTTPError>& pError)
    {
        lastError = pError;
        std::ostringstream text;
        text << name << " " << *pError;
        reports.push_back(text.str());
        m_Journal.push_back("listener " + text.str());
    }

    std::vector<std::string>& m_Journal;
};

// Builds the notification through FromJson, so the transactions get an object read from JSON, not
// one filled in by setters. With empty data the data type is ignored too and neither member is
// written, which gives the "without data" cases.
std::shared_ptr<CHTTPTelephonyNotification> Telephony(const std::string& callId, etTelephonyMessageType type,
                                                      const std::string& dataType = "", const std::string& data = "")
{
    Json::Value contents;
    contents["callId"] = callId;
    contents["messageType"] = TelephonyMessageTypeToString(type);
    if (!data.empty()) {
        contents["messageDataType"] = dataType;
        contents["messageData"] = data;
    }
    auto pNotification = CHTTPTelephonyNotification_v1::Create();
    pNotification->FromJson(contents);
    return pNotification;
}

// Wraps a call action given as JSON text. The text becomes the message data as a string, and the
// media type marks it as an action and not as an error document.
std::shared_ptr<CHTTPTelephonyNotification> WithAction(const std::string& callId, etTelephonyMessageType type,
                                                       const std::string& action)
{
    return Telephony(callId, type, "application/vnd.norvane.rmx.callaction.v1+json", action);
}

// One connection stand-in, one call's listener set and its first listener.
struct CBench {
    CBench()
    {
        // The resources must be in place before a transaction starts, because the request
        // addresses come from them: the calls href for starting and ending a call, the
        // sessionManagement href for terminating the session.
        connection.resources = CHTTPResources_v1::Create();
        connection.resources->FromJson(test::ParseJson(R"({"resources":[{"name":"calls",
            "serviceReference":{"href":"https://h/rmx/calls"}}],"sessionManagement":{"href":"https://h/rmx/s"}})"));
        listeners = std::make_shared<CHTTPCallListeners>(listener);
    }

    // Starts a call whose preferences hold an SDP offer, a named audio channel and one video
    // channel, so that a test can find each of them again in the offer notify. The 7 is the
    // pending id, which comes back in the journal as "RemovePendingTransaction 7".
    std::shared_ptr<CHTTPStartCallTransaction> StartCall()
    {
        auto pPreferences = CHTTPCallPreferences_v1::Create();
        pPreferences->SetSubject("s");
        pPreferences->SetSdpOffer("v=0\r\no=offer\r\n");
        auto pAudio = std::make_shared<CHTTPMediaChannel_v1>(true, 3);
        pAudio->SetChannelId("p-audio-1");
        pPreferences->SetAudioChannel(pAudio);
        pPreferences->AddVideoChannel(std::make_shared<CHTTPMediaChannel_v1>(true, 3));
        auto pTransaction = std::make_shared<CHTTPStartCallTransaction>(7, connection.lock, listeners, pPreferences);
        // The bench does the connection's bookkeeping here. The entry has to exist before the
        // answer or a failure comes, or the later checks that pending is empty would prove
        // nothing.
        connection.pending[pTransaction->GetPendingId()] = pTransaction;
        pTransaction->Start();
        return pTransaction;
    }

    // Answers the request sent last, so a request must have been sent before. The default body
    // names call C1, the id that Current() and Install() work with.
    void AnswerCreateCall(const std::string& body = R"({"callId":"C1"})")
    {
        connection.sent.back()->OnResponse(MakeResponse(201, kCallMediaType, body));
    }

    // The current transaction of call C1 as the connection keeps it.
    std::shared_ptr<CHTTPCallTransaction> Current(const std::string& callId = "C1")
    {
        // Uses find and not the index operator, so asking does not create an entry. Null can mean
        // that there is no entry or that the entry has no transaction; tests that need the
        // difference also count the entries.
        const auto found = connection.callEntries.find(callId);
        return found == connection.callEntries.end() ? nullptr : found->second.transaction;
    }

    // Files the transaction under C1 whatever its own call id is, so it suits transactions of that
    // call alone. The entry is made before Start() because a transaction may finish inside Start()
    // and remove its entry; made afterwards, the entry would stay behind.
    void Install(const std::shared_ptr<CHTTPCallTransaction>& pTransaction)
    {
        connection.callEntries["C1"] = {listeners, pTransaction};
        pTransaction->Start();
    }

    // Must be declared before the listener, whose initializer binds to this connection's event
    // list. Members are destroyed in reverse order, so the list also outlives the bench's own hold
    // on the listener.
    CFakeConnectionOperations connection;
    std::shared_ptr<CRecordingListener> listener = std::make_shared<CRecordingListener>(connection.events);
    std::shared_ptr<CHTTPCallListeners> listeners;
};

// Inheriting the bench gives each test a fresh connection and listener. The table tests make a
// further CBench for each case, so that no timer or report passes from one case to the next.
class CallTransactionTest : public ::testing::Test, public CBench {};

// ---- Start call ----

TEST_F(CallTransactionTest, StartCallHappyPath)
{
    // Walks through a whole set-up: create-call request, answer, offer on request, the service's
    // answer with its acknowledgement, ringing, established. The pending entry and the call entry
    // are checked at the points where the transaction moves.
    const auto pTransaction = StartCall();
    ASSERT_EQ(connection.sent.size(), 1u);
    const auto pRequest = connection.sent[0];
    EXPECT_EQ(pRequest->GetURL(), kCallsURL);
    EXPECT_EQ(pRequest->GetMethod(), CHTTPRequest::ePOST);
    EXPECT_EQ(pRequest->GetContentType(), "application/vnd.norvane.rmx.callpreferences.v1+json");
    std::string body;
    pRequest->GetBody()->Read(body, 0);
    // The offer set in StartCall() is held back here and goes out later, when the service asks for
    // it with a createMediaRequest.
    EXPECT_EQ(body.find("v=0"), std::string::npos) << "the offer never travels in the create-call body";
    EXPECT_EQ(test::ParseJson(body)["subject"].asString(), "s");

    AnswerCreateCall();
    EXPECT_EQ(pTransaction->GetCallId(), "C1");
    // The answer brings the call id, so the same transaction moves from the pending list to the
    // entry of call C1.
    EXPECT_EQ(Current(), pTransaction);
    EXPECT_TRUE(connection.pending.empty());
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnCallStarted"}));

    pTransaction->OnIncomingNotification(Telephony("C1", eTELEPHONY_CREATE_MEDIA_REQUEST));
    ASSERT_EQ(connection.notifies.size(), 1u);
    // The request id joins a running number, the operation and the call id. The second notify of
    // this test therefore starts with notifyTelephony2.
    EXPECT_EQ(connection.notifies[0]->GetRequestId(), "notifyTelephony1/createMediaResponse/C1");
    const auto pOfferNotify = connection.LastNotifyContents();
    EXPECT_EQ(pOfferNotify->GetMessageType(), eTELEPHONY_CREATE_MEDIA_RESPONSE);
    const auto pOffer = CallActionOf(pOfferNotify);
    ASSERT_TRUE(pOffer);
    // The offer is built from the preferences: the SDP is unchanged, the audio channel keeps its
    // id and the one video channel comes along.
    EXPECT_EQ(pOffer->GetAction(), eCALL_ACTION_INITIAL_MEDIA);
    EXPECT_EQ(pOffer->GetSdpType(), eHTTP_SDP_OFFER);
    EXPECT_EQ(*pOffer->GetSdp(), "v=0\r\no=offer\r\n");
    EXPECT_EQ(*pOffer->GetAudioChannel()->GetChannelId(), "p-audio-1");
    EXPECT_EQ(pOffer->GetVideoChannels().size(), 1u);

    pTransaction->OnIncomingNotification(WithAction("C1", eTELEPHONY_PROCESS_MEDIA_REQUEST,
                                                    R"({"action":"INITIAL_MEDIA","actionDetails":{"sdpType":"OFFER"}})"));
    EXPECT_EQ(connection.notifies.size(), 1u) << "an offer during setup is ignored";
    // The same message type as the ignored offer, but with sdpType ANSWER. This one is reported to
    // the listener and acknowledged with a second notify.
    pTransaction->OnIncomingNotification(WithAction(
        "C1", eTELEPHONY_PROCESS_MEDIA_REQUEST, R"({"action":"INITIAL_MEDIA","actionDetails":{"sdp":"v=0 answer","sdpType":"ANSWER"}})"));
    EXPECT_EQ(*listener->lastAction->GetSdp(), "v=0 answer");
    ASSERT_EQ(connection.notifies.size(), 2u);
    EXPECT_EQ(connection.notifies[1]->GetRequestId(), "notifyTelephony2/processMediaResponse/C1");
    const auto pAck = connection.LastNotifyContents();
    EXPECT_EQ(pAck->GetMessageType(), eTELEPHONY_PROCESS_MEDIA_RESPONSE);
    Json::Value ack;
    CallActionOf(pAck)->ToJson(ack);
    // Compares the complete JSON, so the acknowledgement must hold the bare action: an SDP or
    // channel copied from the answer would fail here.
    EXPECT_EQ(test::JsonText(ack), test::JsonText(test::ParseJson(R"({"action":"INITIAL_MEDIA"})")));
    EXPECT_EQ(Current(), pTransaction) << "the answer does not end the start";

    pTransaction->OnIncomingNotification(WithAction("C1", eTELEPHONY_CALL_RINGING, R"({"action":"RINGING"})"));
    pTransaction->OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_ESTABLISHED));
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnCallStarted", "OnIncomingMediaAnswer", "OnCallRinging",
                                                           "OnCallEstablished"}));
    // The ringing report had set an action before, so null here shows that the established report
    // really replaced it.
    EXPECT_FALSE(listener->lastAction) << "callEstablished without data hands on no data";
    EXPECT_FALSE(Current()) << "established: the transaction is released, the call entry stays";
    EXPECT_EQ(connection.callEntries.count("C1"), 1u);
    // Lets a timer that is still armed fire now. A fifth report would mean that the set-up
    // time-out had outlived the established call.
    connection.loop->Run();
    EXPECT_EQ(listener->reports.size(), 4u) << "the response timer stopped";
}

TEST_F(CallTransactionTest, EarlyCreateMediaRequestIsAnsweredBeforeTheListenersHearOfTheStart)
{
    const auto pTransaction = StartCall();
    // Stands for a notification that overtook the create-call answer: the connection holds it
    // under the call id until a transaction for that call exists.
    connection.arriving["C1"] = Telephony("C1", eTELEPHONY_CREATE_MEDIA_REQUEST);
    AnswerCreateCall();
    const auto sent = std::find(connection.events.begin(), connection.events.end(),
                                "SendNotification notifyTelephony1/createMediaResponse/C1");
    const auto started = std::find(connection.events.begin(), connection.events.end(), "listener OnCallStarted");
    // Both entries must be found before their positions are compared; a missing one would be
    // end(), and the comparison would then say nothing about the order.
    ASSERT_NE(sent, connection.events.end());
    ASSERT_NE(started, connection.events.end());
    EXPECT_LT(sent, started);
    // The early notification was taken out when it was handled, so it cannot be handled a second
    // time.
    EXPECT_TRUE(connection.arriving.empty());
}

// Shows where the response time-out starts and that ringing does not extend it. The clock starts
// at the create-call answer, not at the request.
TEST_F(CallTransactionTest, RingingLongerThanTheResponseTimeoutFails)
{
    StartCall();
    connection.loop->AdvanceMs(60000);  // waiting for the create-call answer has no limit here
    const std::uint64_t answeredAt = connection.NowMs();
    AnswerCreateCall();
    connection.loop->AdvanceMs(20000);
    // Ringing comes 20000 ms into the wait. If it restarted the timer, the failure would come
    // 20000 + 33000 = 53000 ms after the answer and not at 33000.
    Current()->OnIncomingNotification(WithAction("C1", eTELEPHONY_CALL_RINGING, R"({"action":"RINGING"})"));
    std::uint64_t failedAt = 0;
    connection.loop->waitHook = [&](std::uint64_t limit) { return limit; };
    connection.loop->idleHook = [&] { connection.loop->Stop(); };
    connection.loop->Run();
    // The clock is read after Run() has returned, so the difference is right only if nothing later
    // than the time-out moved the time on.
    failedAt = connection.NowMs();
    EXPECT_EQ(failedAt - answeredAt, 33000u);
    EXPECT_EQ(listener->reports.back(), "OnCallStartFailed TIMEOUT, Error Msg: Response timeout timer expired.");
    EXPECT_EQ(connection.callEntries.count("C1"), 0u);
}

TEST_F(CallTransactionTest, StartFailures)
{
    // One way for a set-up to fail. The flag pendingRemoved tells how far it got: true while the
    // transaction is still pending under its number, false once the answer has given it the entry
    // of call C1.
    struct Case {
        const char* name;
        std::function<void(CBench&, CHTTPStartCallTransaction&)> act;
        const char* report;
        bool pendingRemoved;
    };
    const Case cases[] = {
        {"create-call error",
         [](CBench& t, CHTTPStartCallTransaction&) {
             // An error status with no document behind it: the category comes from the status and
             // the text carries 403 as the protocol error code.
             t.connection.sent.back()->OnResponse(MakeResponse(403, "", ""));
         },
         "OnCallStartFailed INVALID_PARAM_ERROR, Protocol Error Code: 403", true},
        {"no call document",
         [](CBench& t, CHTTPStartCallTransaction&) {
             // A success status is not enough. Without a call document there is no call id to go
             // on with, so the start fails while still pending.
             t.connection.sent.back()->OnResponse(MakeResponse(200, "", ""));
         },
         "OnCallStartFailed INVALID_RESPONSE, Error Msg: Successful response with unsupported content", true},
        {"callFailure with an error document",
         [](CBench& t, CHTTPStartCallTransaction& tr) {
             t.AnswerCreateCall();
             // The error document decides the category here: code 5000033 is reported as
             // USER_TEMPORARILY_UNAVAILABLE, and the service's own message is passed on.
             tr.OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_FAILURE,
                                                 "application/vnd.norvane.rmx.error.v1+json",
                                                 R"({"error":[{"errorCode":5000033,"errorMsg":"away"}]})"));
         },
         "OnCallStartFailed USER_TEMPORARILY_UNAVAILABLE, Error Code: 5000033, Error Msg: away", false},
        {"callFailure without data",
         [](CBench& t, CHTTPStartCallTransaction& tr) {
             t.AnswerCreateCall();
             // With no document to read, the failure falls back to a server error with protocol
             // code 500.
             tr.OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_FAILURE));
         },
         "OnCallStartFailed SERVER_ERROR, Protocol Error Code: 500", false},
        {"createMediaResponse notify failed",
         [](CBench& t, CHTTPStartCallTransaction& tr) {
             t.AnswerCreateCall();
             tr.OnIncomingNotification(Telephony("C1", eTELEPHONY_CREATE_MEDIA_REQUEST));
             // This transaction has sent no processMediaResponse, so the failure must be ignored.
             // Were it acted on, the text "ignored" would turn up in the report; the failure of
             // createMediaResponse below is the one that counts.
             tr.OnSendNotificationFailed("processMediaResponse",
                                         std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "ignored"));
             tr.OnSendNotificationFailed("createMediaResponse",
                                         std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "Notification request timed out."));
         },
         "OnCallStartFailed TIMEOUT, Error Msg: Notification request timed out.", false},
        {"connection lost",
         [](CBench& t, CHTTPStartCallTransaction& tr) {
             t.AnswerCreateCall();
             tr.OnConnectionLost();
         },
         "OnCallStartFailed CONNECTION_ERROR, Error Msg: Connection was lost during call setup.", false},
    };
    for (const auto& c : cases) {
        CBench t;
        const auto pTransaction = t.StartCall();
        c.act(t, *pTransaction);
        ASSERT_FALSE(t.listener->reports.empty()) << c.name;
        EXPECT_EQ(t.listener->reports.back(), c.report) << c.name;
        // rfind with position 0 matches at the start of the string, so this counts the reports
        // that begin with that name. Checking the last report alone would miss a failure reported
        // twice.
        EXPECT_EQ(std::count_if(t.listener->reports.begin(), t.listener->reports.end(),
                                [](const std::string& r) { return r.rfind("OnCallStartFailed", 0) == 0; }),
                  1)
            << c.name;
        EXPECT_TRUE(t.connection.pending.empty()) << c.name;
        EXPECT_TRUE(t.connection.callEntries.empty()) << c.name;
        const std::string removal = c.pendingRemoved ? "RemovePendingTransaction 7" : "RemoveCallEntry C1";
        // The last event is the listener's report and the one before it the removal. The order
        // matters: a listener that reacts to the failure already finds the transaction gone from
        // the connection.
        EXPECT_EQ(t.connection.events.end()[-2], removal) << c.name;
        // Runs out the timers of the failed set-up. The count is then taken again, because a late
        // time-out would add a second failure.
        t.connection.loop->Run();
        EXPECT_EQ(std::count_if(t.listener->reports.begin(), t.listener->reports.end(),
                                [](const std::string& r) { return r.rfind("OnCallStartFailed", 0) == 0; }),
                  1)
            << c.name << ": no timer left behind";
    }
}

// A callFailure can come while the create-call request is still open. The transaction then has to
// let go of the request as well as report, or the answer could still start a call that was
// reported as failed.
TEST_F(CallTransactionTest, CallFailureDropsAnOutstandingCreateCall)
{
    const auto pTransaction = StartCall();
    const auto pRequest = connection.sent.back();
    // The call id is empty because none has been assigned before the answer. The test hands the
    // notification straight to the transaction.
    pTransaction->OnIncomingNotification(Telephony("", eTELEPHONY_CALL_FAILURE));
    EXPECT_TRUE(pRequest->IsDropped());
    EXPECT_EQ(connection.lastTask->cancels, 1);
    // The late 201 would normally start call C1. Since the request was dropped, the failure stays
    // the one report and no OnCallStarted follows.
    pRequest->OnResponse(MakeResponse(201, kCallMediaType, R"({"callId":"C1"})"));
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnCallStartFailed SERVER_ERROR, Protocol Error Code: 500"}));
}

// ---- End call and terminate session ----

TEST_F(CallTransactionTest, EndCallFirstOfFourEndsTheCallOnce)
{
    // The four events that can end an end-call transaction. Even the 500 answer and the lost
    // connection are reported as OnCallEnded: for the listener the call is over, whether or not
    // the service confirmed it.
    const std::vector<std::pair<const char*, std::function<void(CBench&, CHTTPEndCallTransaction&)>>>
        endings{
            {"answer", [](CBench& t, CHTTPEndCallTransaction&) {
                 t.connection.sent.back()->OnResponse(MakeResponse(204, "", ""));
             }},
            {"error", [](CBench& t, CHTTPEndCallTransaction&) {
                 t.connection.sent.back()->OnResponse(MakeResponse(500, "", ""));
             }},
            {"callEnded", [](CBench&, CHTTPEndCallTransaction& tr) {
                 tr.OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_ENDED));
             }},
            {"connection lost", [](CBench&, CHTTPEndCallTransaction& tr) { tr.OnConnectionLost(); }},
        };
    for (const auto& [name, ending] : endings) {
        CBench t;
        // The final true means that this side ends the call, so an END request is sent. The next
        // test passes false and no request goes out.
        auto pTransaction = std::make_shared<CHTTPEndCallTransaction>("C1", t.connection.lock, t.listeners, true);
        t.Install(pTransaction);
        ASSERT_EQ(t.connection.sent.size(), 1u);
        const auto pRequest = t.connection.sent[0];
        EXPECT_EQ(pRequest->GetURL(), std::string(kCallsURL) + "/C1");
        std::string body;
        pRequest->GetBody()->Read(body, 0);
        EXPECT_EQ(body, R"({"action":"END"})");
        // A notification that says nothing about the end must leave the transaction waiting. A
        // report made here would show up as a second entry in the list below.
        pTransaction->OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_RINGING));
        ending(t, *pTransaction);
        // What else may still arrive after the first ending changes nothing.
        pRequest->OnResponse(MakeResponse(204, "", ""));
        EXPECT_EQ(t.listener->reports, (std::vector<std::string>{"OnCallEnded"})) << name;
        EXPECT_TRUE(t.connection.callEntries.empty()) << name;
    }
}

TEST_F(CallTransactionTest, EndCallStartedByTheServiceEndsAtOnce)
{
    // The service has already ended the call, so the transaction finishes inside Start(): it
    // reports and removes its entry with no request. This works because Install() files the entry
    // before starting.
    Install(std::make_shared<CHTTPEndCallTransaction>("C1", connection.lock, listeners, false));
    EXPECT_TRUE(connection.sent.empty());
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnCallEnded"}));
    EXPECT_TRUE(connection.callEntries.empty());
}

TEST_F(CallTransactionTest, TerminateSessionAnswersOrTimesOut)
{
    // This transaction belongs to no call and takes no listeners. Its outcome goes to the
    // connection, so the tests read it from the connection's events.
    auto pTerminate = std::make_shared<CHTTPTerminateSessionTransaction>(connection.lock);
    pTerminate->Start();
    ASSERT_EQ(connection.sent.size(), 1u);
    EXPECT_EQ(connection.sent[0]->GetURL(), "https://h/rmx/s");
    EXPECT_EQ(connection.sent[0]->GetMethod(), CHTTPRequest::eDELETE);
    // The error type is the one thing asked for, as the successful answer used here is a 204
    // without a body.
    EXPECT_EQ(connection.sent[0]->GetAcceptHeader(), "application/vnd.norvane.rmx.error.v1+json");
    connection.sent[0]->OnResponse(MakeResponse(204, "", ""));
    EXPECT_EQ(connection.events.back(), "OnTerminateSessionSuccessful");
    // Gives the response timer the chance to fire after the answer; the last event must still be
    // the success.
    connection.loop->Run();
    EXPECT_EQ(connection.events.back(), "OnTerminateSessionSuccessful");

    // A second connection that gets no answer, so that the time-out can be measured on a clock of
    // its own. It borrows the resources to have the session's address.
    CFakeConnectionOperations silent;
    silent.resources = connection.resources;
    auto pWaiting = std::make_shared<CHTTPTerminateSessionTransaction>(silent.lock);
    const std::uint64_t start = silent.NowMs();
    pWaiting->Start();
    silent.loop->Run();
    // Fake time from the start of the transaction to the end of the loop: the time-out is 5000 ms,
    // and no real waiting takes place.
    EXPECT_EQ(silent.NowMs() - start, 5000u);
    EXPECT_EQ(silent.events.back(), "OnTerminateSessionFailed");
    EXPECT_EQ(silent.lastError->GetCategory(), CHTTPError::TIMEOUT);
    EXPECT_EQ(silent.lastError->GetErrorMessage(), "Response timeout timer expired.");
}

// ---- Media and key-frame transactions ----

std::shared_ptr<CHTTPCallAction_v1> HoldOffer()
{
    // Builds a complete offer with SDP and one audio channel. The tests rely on two of its
    // details: the SDP must be missing from the announcement, and the channel must read back there
    // as send-only.
    auto pOffer = CHTTPCallAction_v1::Create();
    pOffer->SetAction(eCALL_ACTION_HOLD);
    pOffer->SetSdpType(eHTTP_SDP_OFFER);
    pOffer->SetSdp("v=0 hold offer");
    pOffer->SetAudioChannel(std::make_shared<CHTTPMediaChannel_v1>(true, 1));
    return pOffer;
}

TEST_F(CallTransactionTest, OutgoingMediaOfferFullExchange)
{
    // An offer from this side takes two notifies. The first announces the change without SDP; the
    // service replies with a processMediaRequest, and the second then carries the SDP. The
    // exchange ends when the service's answer arrives.
    auto pTransaction = std::make_shared<CHTTPOutgoingMediaTransaction>("C1", connection.lock, listeners, HoldOffer());
    Install(pTransaction);
    ASSERT_EQ(connection.notifies.size(), 1u);
    EXPECT_EQ(connection.notifies[0]->GetRequestId(), "notifyTelephony1/processMediaRequest/C1");
    const auto pAnnouncement = CallActionOf(connection.LastNotifyContents());
    EXPECT_EQ(pAnnouncement->GetAction(), eCALL_ACTION_HOLD);
    EXPECT_FALSE(pAnnouncement->GetSdp()) << "the announcement carries no SDP";
    EXPECT_EQ(pAnnouncement->GetAudioChannel()->GetDirection(), eHTTP_MEDIA_SEND_ONLY);

    // Confirming the announcement brings no report. OnSendMediaOfferSuccessful belongs to the
    // second notify, the one that delivers the offer.
    pTransaction->OnSendNotificationSuccessful("processMediaRequest");
    // An action without SDP is the service's request for the offer. With an SDP offer inside, the
    // same message type would be a conflict, as the failure table shows.
    pTransaction->OnIncomingNotification(WithAction("C1", eTELEPHONY_PROCESS_MEDIA_REQUEST, R"({"action":"HOLD"})"));
    ASSERT_EQ(connection.notifies.size(), 2u);
    EXPECT_EQ(connection.notifies[1]->GetRequestId(), "notifyTelephony2/processMediaResponse/C1");
    EXPECT_EQ(*CallActionOf(connection.LastNotifyContents())->GetSdp(), "v=0 hold offer");
    pTransaction->OnSendNotificationSuccessful("processMediaResponse");
    pTransaction->OnIncomingNotification(WithAction("C1", eTELEPHONY_PROCESS_MEDIA_RESPONSE, R"({"action":"HOLD"})"));
    EXPECT_EQ(Current(), pTransaction) << "a response without an answer leaves it waiting";
    pTransaction->OnIncomingNotification(WithAction(
        "C1", eTELEPHONY_PROCESS_MEDIA_RESPONSE, R"({"action":"HOLD","actionDetails":{"sdp":"v=0 answer","sdpType":"ANSWER"}})"));
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnSendMediaOfferSuccessful", "OnIncomingMediaAnswer"}));
    // The transaction has let go of the call, which frees the entry for the next media change.
    EXPECT_FALSE(Current());
    connection.loop->Run();
    EXPECT_EQ(listener->reports.size(), 2u);
}

TEST_F(CallTransactionTest, OutgoingMediaOfferFailures)
{
    // One way for an offer to fail. The flag confirmOffer decides which report is due: before the
    // offer is confirmed it is OnSendMediaOfferFailed, afterwards OnMediaOfferFailed, because by
    // then the service has the offer and the answer is what is missing.
    struct Case {
        const char* name;
        bool confirmOffer;
        std::function<void(CBench&, CHTTPOutgoingMediaTransaction&)> act;
        const char* report;
    };
    const Case cases[] = {
        {"announcement failed", false,
         [](CBench&, CHTTPOutgoingMediaTransaction& tr) {
             // The cause handed in is a TIMEOUT with the text "x", but the report holds a
             // CONNECTION_ERROR with the transaction's own message: the notify's error is
             // replaced, not passed on.
             tr.OnSendNotificationFailed("processMediaRequest", std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "x"));
         },
         "OnSendMediaOfferFailed CONNECTION_ERROR, Error Msg: Failed to send notification to server."},
        {"time-out before the offer", false, [](CBench& t, CHTTPOutgoingMediaTransaction&) { t.connection.loop->Run(); },
         "OnSendMediaOfferFailed CONNECTION_ERROR, Error Msg: Server response timeout timer expired."},
        {"time-out after the offer", true, [](CBench& t, CHTTPOutgoingMediaTransaction&) { t.connection.loop->Run(); },
         "OnMediaOfferFailed CONNECTION_ERROR, Error Msg: Server response timeout timer expired."},
        {"lost before the offer", false,
         [](CBench&, CHTTPOutgoingMediaTransaction& tr) { tr.OnConnectionLost(); },
         "OnSendMediaOfferFailed CONNECTION_ERROR, Error Msg: Connection was lost during offer."},
        {"lost after the offer", true,
         [](CBench&, CHTTPOutgoingMediaTransaction& tr) { tr.OnConnectionLost(); },
         "OnMediaOfferFailed CONNECTION_ERROR, Error Msg: Connection was lost while waiting for answer."},
        {"callFailure after the offer", true,
         [](CBench&, CHTTPOutgoingMediaTransaction& tr) {
             // The document has a code and no message, so the report ends after the code. The
             // retryAfter value does not show in the report text either.
             tr.OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_FAILURE,
                                                 "application/vnd.norvane.rmx.error.v1+json",
                                                 R"({"error":[{"errorCode":4220072}],"additionalData":{"retryAfter":250}})"));
         },
         "OnMediaOfferFailed SERVER_NOT_READY, Error Code: 4220072"},
        {"the service's own offer", false,
         [](CBench&, CHTTPOutgoingMediaTransaction& tr) {
             // Both sides have made an offer at once. The own offer gives way and fails with
             // CONFLICT, and the service's offer is left to be handled next.
             tr.OnIncomingNotification(WithAction(
                 "C1", eTELEPHONY_PROCESS_MEDIA_REQUEST,
                 R"({"action":"INCOMING_HOLD","actionDetails":{"sdp":"v=0 theirs","sdpType":"OFFER"}})"));
         },
         "OnSendMediaOfferFailed CONFLICT, Error Msg: Offer from server received."},
    };
    for (const auto& c : cases) {
        CBench t;
        auto pTransaction = std::make_shared<CHTTPOutgoingMediaTransaction>("C1", t.connection.lock, t.listeners, HoldOffer());
        t.Install(pTransaction);
        if (c.confirmOffer) {
            // Confirming this operation is enough to count the offer as delivered, so the table
            // can skip the announcement and the service's request.
            pTransaction->OnSendNotificationSuccessful("processMediaResponse");
        }
        c.act(t, *pTransaction);
        ASSERT_FALSE(t.listener->reports.empty()) << c.name;
        EXPECT_EQ(t.listener->reports.back(), c.report) << c.name;
        EXPECT_FALSE(t.Current()) << c.name << ": released";
        // A failed media change does not end the call: the transaction is released, but the entry
        // with its listeners stays.
        EXPECT_EQ(t.connection.callEntries.count("C1"), 1u) << c.name;
        t.connection.loop->Run();
        EXPECT_EQ(t.listener->reports.back(), c.report) << c.name << ": nothing after the failure";
    }
    CBench conflict;
    auto pConflict = std::make_shared<CHTTPOutgoingMediaTransaction>("C1", conflict.connection.lock, conflict.listeners,
                                                                     HoldOffer());
    conflict.Install(pConflict);
    // Index 6 is the last case of the table, the service's own offer. Adding or moving cases above
    // it means adjusting this number.
    cases[6].act(conflict, *pConflict);
    // The service's offer is handed back to the connection as the final step, after the failure
    // was reported and the old transaction released.
    EXPECT_EQ(conflict.connection.events.back(), "SetArrivingTelephonyTransaction C1");
}

TEST_F(CallTransactionTest, IncomingMediaOfferIsAnswered)
{
    // Here the service makes the offer. Start() hands it to the listener, and the transaction then
    // waits until the answer is passed to SendMediaAnswer().
    auto pOffer = CHTTPCallAction_v1::Create();
    pOffer->SetAction(eCALL_ACTION_INCOMING_HOLD);
    pOffer->SetSdp("v=0 theirs");
    auto pTransaction = std::make_shared<CHTTPIncomingMediaTransaction>("C1", connection.lock, listeners, pOffer);
    Install(pTransaction);
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnIncomingMediaOffer"}));
    // Compares the pointers: the listener gets the very object given to the transaction, not a
    // copy.
    EXPECT_EQ(listener->lastAction, pOffer);
    // Ringing has no meaning during a media change. It must cause neither a report nor a notify,
    // which the count of one below confirms.
    pTransaction->OnIncomingNotification(Telephony("C1", eTELEPHONY_CALL_RINGING));
    auto pAnswer = CHTTPCallAction_v1::Create();
    pAnswer->SetAction(eCALL_ACTION_INCOMING_HOLD);
    pAnswer->SetSdpType(eHTTP_SDP_ANSWER);
    pAnswer->SetSdp("v=0 mine");
    pTransaction->SendMediaAnswer(pAnswer);
    ASSERT_EQ(connection.notifies.size(), 1u);
    EXPECT_EQ(connection.notifies[0]->GetRequestId(), "notifyTelephony1/processMediaResponse/C1");
    EXPECT_EQ(*CallActionOf(connection.LastNotifyContents())->GetSdp(), "v=0 mine");
    // Sending the answer does not finish the exchange. The transaction stays until the notify is
    // confirmed, since it still has to report whether the answer got through.
    EXPECT_EQ(Current(), pTransaction);
    pTransaction->OnSendNotificationSuccessful("processMediaResponse");
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnIncomingMediaOffer", "OnSendMediaAnswerSuccessful"}));
    EXPECT_FALSE(Current());
}

TEST_F(CallTransactionTest, SlowStartAcknowledgesWithTheAnswersAction)
{
    // In a slow start the service asks for an offer instead of sending one. The listener is asked,
    // SendMediaOffer() delivers the offer, and the service's answer is then acknowledged.
    auto pRequest = CHTTPCallAction_v1::Create();
    pRequest->SetAction(eCALL_ACTION_INCOMING_MEDIA_UPDATE);
    auto pTransaction = std::make_shared<CHTTPIncomingSlowStartTransaction>("C1", connection.lock, listeners, pRequest);
    Install(pTransaction);
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnIncomingMediaOfferRequest"}));
    auto pOffer = HoldOffer();
    pTransaction->SendMediaOffer(pOffer);
    EXPECT_EQ(connection.notifies.back()->GetRequestId(), "notifyTelephony1/createMediaOfferResponse/C1");
    EXPECT_EQ(connection.LastNotifyContents()->GetMessageType(), eTELEPHONY_CREATE_MEDIA_OFFER_RESPONSE);
    pTransaction->OnSendNotificationSuccessful("createMediaOfferResponse");
    // Confirming the offer is the half-way point: the transaction must stay to receive the answer.
    EXPECT_EQ(Current(), pTransaction);
    // The three actions differ on purpose: the request has INCOMING_MEDIA_UPDATE, the offer HOLD
    // and the answer UNHOLD. The acknowledgement below can therefore match the answer alone.
    pTransaction->OnIncomingNotification(WithAction(
        "C1", eTELEPHONY_PROCESS_MEDIA_REQUEST, R"({"action":"UNHOLD","actionDetails":{"sdp":"v=0 answer","sdpType":"ANSWER"}})"));
    EXPECT_EQ(*listener->lastAction->GetSdp(), "v=0 answer");
    const auto pAck = connection.LastNotifyContents();
    EXPECT_EQ(pAck->GetMessageType(), eTELEPHONY_PROCESS_MEDIA_RESPONSE);
    Json::Value ack;
    CallActionOf(pAck)->ToJson(ack);
    EXPECT_EQ(test::JsonText(ack), test::JsonText(test::ParseJson(R"({"action":"UNHOLD"})")));
    // The exchange hangs on the acknowledgement to the end. Its failure is reported with the given
    // error unchanged, TIMEOUT and "late", and releases the transaction.
    pTransaction->OnSendNotificationFailed("processMediaResponse",
                                           std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "late"));
    EXPECT_EQ(listener->reports.back(), "OnSendMediaAnswerFailed TIMEOUT, Error Msg: late");
    EXPECT_FALSE(Current());
}

TEST_F(CallTransactionTest, KeyFrameRequestIsReleasedSilently)
{
    // Asking for a key frame is a single notify with no reply to wait for beyond its confirmation.
    // Whichever of the four endings comes, the transaction gives up the call's entry and the
    // listener hears nothing.
    const std::vector<std::pair<const char*, std::function<void(CBench&, CHTTPOutgoingKeyFrameRequestTransaction&)>>>
        endings{
            {"confirmed", [](CBench&, CHTTPOutgoingKeyFrameRequestTransaction& tr) {
                 tr.OnSendNotificationSuccessful("keyFrameRequest");
             }},
            {"failed", [](CBench&, CHTTPOutgoingKeyFrameRequestTransaction& tr) {
                 tr.OnSendNotificationFailed("keyFrameRequest", std::make_shared<CHTTPError>());
             }},
            {"timed out", [](CBench& t, CHTTPOutgoingKeyFrameRequestTransaction&) { t.connection.loop->Run(); }},
            {"connection lost", [](CBench&, CHTTPOutgoingKeyFrameRequestTransaction& tr) {
                 tr.OnConnectionLost();
             }},
        };
    for (const auto& [name, ending] : endings) {
        CBench t;
        auto pTransaction = std::make_shared<CHTTPOutgoingKeyFrameRequestTransaction>("C1", t.connection.lock, t.listeners);
        t.Install(pTransaction);
        ASSERT_EQ(t.connection.notifies.size(), 1u);
        EXPECT_EQ(t.connection.notifies[0]->GetRequestId(), "notifyTelephony1/keyFrameRequest/C1");
        const auto pContents = t.connection.LastNotifyContents();
        EXPECT_EQ(pContents->GetMessageType(), eTELEPHONY_VIDEO_KEY_FRAME_REQUEST);
        // The message type says everything; there is no call action to read, so CallActionOf() has
        // no place here.
        EXPECT_FALSE(pContents->GetMessageData());
        pTransaction->OnSendNotificationSuccessful("processMediaResponse");  // not its operation
        EXPECT_EQ(t.Current(), pTransaction) << name;
        ending(t, *pTransaction);
        EXPECT_FALSE(t.Current()) << name << ": released, so the next media change of the call can start";
        EXPECT_TRUE(t.listener->reports.empty()) << name;
    }
}

// ---- Lifetimes ----

TEST_F(CallTransactionTest, ReportsReachLiveListenersAfterTheConnectionHasGone)
{
    auto pGone = std::make_shared<CRecordingListener>(connection.events);
    auto pExtra = std::make_shared<CRecordingListener>(connection.events);
    listeners->AddListener(pGone);
    listeners->AddListener(pExtra);
    // Drops the test's hold on this listener while it is still registered. The report that follows
    // has to cope with that and still reach the other two.
    pGone.reset();
    auto pTransaction = std::make_shared<CHTTPEndCallTransaction>("C1", connection.lock, listeners, true);
    Install(pTransaction);
    connection.lock->Clear();  // the connection lets go of its token
    // The token is already cleared, so the transaction cannot reach the connection any more. Its
    // listeners must hear of the end all the same.
    pTransaction->OnConnectionLost();
    EXPECT_EQ(listener->reports, (std::vector<std::string>{"OnCallEnded"}));
    EXPECT_EQ(pExtra->reports, (std::vector<std::string>{"OnCallEnded"}));
    EXPECT_EQ(connection.events.back(), "listener OnCallEnded");
    // The removal is a call on the connection and leaves a journal entry when it happens. None may
    // appear here, since the token was cleared first.
    EXPECT_EQ(std::count(connection.events.begin(), connection.events.end(), "RemoveCallEntry C1"), 0);
}

TEST_F(CallTransactionTest, TransactionsOutlivingTheirConnectionSendNothing)
{
    // Declared outside the block so that they keep the transaction and its request alive after the
    // connection is destroyed at the end of the block.
    std::shared_ptr<CHTTPStartCallTransaction> pTransaction;
    std::shared_ptr<CHTTPConnectionRequest> pRequest;
    std::vector<std::string> journal;  // outlives the connection
    std::shared_ptr<CRecordingListener> pListener;
    {
        CFakeConnectionOperations gone;
        gone.resources = connection.resources;
        // The listener writes to the outer journal because it is used after the block; a reference
        // to the connection's own events would dangle by then.
        pListener = std::make_shared<CRecordingListener>(journal);
        auto pPreferences = CHTTPCallPreferences_v1::Create();
        pTransaction = std::make_shared<CHTTPStartCallTransaction>(
            1, gone.lock, std::make_shared<CHTTPCallListeners>(pListener), pPreferences);
        pTransaction->Start();
        pRequest = gone.sent.back();
        // Takes the transaction past the create-call answer, so that it is in the middle of the
        // set-up when its connection goes.
        pRequest->OnResponse(MakeResponse(201, kCallMediaType, R"({"callId":"C9"})"));
        // Removes the OnCallStarted report, so the comparison at the end sees just what was
        // reported after the connection had gone.
        pListener->reports.clear();
    }
    test::CCapturingLogSink log;
    // With a connection this request would trigger the offer notify, as in the happy path. Without
    // one the transaction leaves a log line and does nothing more.
    pTransaction->OnIncomingNotification(Telephony("C9", eTELEPHONY_CREATE_MEDIA_REQUEST));
    EXPECT_EQ(log.Matching("CHTTPStartCallTransaction::OnIncomingNotification(): Connection has gone. Ignore.").size(), 1u);
    pTransaction->OnConnectionLost();
    EXPECT_EQ(pListener->reports,
              (std::vector<std::string>{"OnCallStartFailed CONNECTION_ERROR, Error Msg: Connection was lost during call setup."}));
    pTransaction.reset();  // its timer goes with it; nothing fires later
}

}  // namespace
}  // namespace vantorkit
