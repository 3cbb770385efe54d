// The call service's push entry points and the call manager's report that no call
// follows a push message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "provider/interface/call/PushNotificationMessages.h"
#include "provider/interface/call/PushNotificationProcessingResult.h"
#include "support/CallServiceEnvironment.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;
using test::CallServiceTest;
using test::Tag;

// Stands in for a push message that announces a call. The three fields at the end can be changed
// by a test; the other answers are fixed and differ from one another, so a mixed-up copy into the
// call's details shows.
struct CallMessage : IIncomingCallPushNotificationMessage {
    std::uint32_t GetMessageType() const override { return eTELEPHONY_INCOMING_CALL; }
    std::string GetCarriedText() const override { return "carried"; }
    std::string GetRemoteAddress() const override { return remoteAddress; }
    std::string GetRemoteDisplayName() const override { return "Bob"; }
    std::string GetReference() const override { return "ref"; }
    std::string GetCallId() const override { return callId; }
    std::string GetGlobalSessionId() const override { return ""; }
    std::uint32_t GetAlertType() const override { return alertType; }
    std::int32_t GetLineAppearanceId() const override { return 0; }
    std::string GetLineAppearanceOwner() const override { return ""; }
    bool IsConference() const override { return true; }
    bool IsVideoCapable() const override { return false; }
    bool IsAutoAnswer() const override { return false; }

    // The key by which the service finds the call again, both for a repeated message and for the
    // provider call that follows.
    std::string callId = "C1";
    // Carries a scheme and a parameter on purpose: the call is expected to keep "5550100" as its
    // remote number.
    std::string remoteAddress = "sip:5550100@example.com;user=phone";
    std::uint32_t alertType = 1;
};

// The bridged-line counterpart. Its line appearance id and owner are filled in, where CallMessage
// answers 0 and an empty owner.
struct BLAMessage : IIncomingBLACallPushNotificationMessage {
    std::uint32_t GetMessageType() const override { return eTELEPHONY_INCOMING_BLA_CALL; }
    std::string GetCarriedText() const override { return ""; }
    std::string GetRemoteAddress() const override { return "sip:carol@example.com"; }
    std::string GetRemoteDisplayName() const override { return "Carol"; }
    std::string GetReference() const override { return ""; }
    std::string GetCallId() const override { return "B1"; }
    std::uint32_t GetAlertType() const override { return 7; }
    std::int32_t GetLineAppearanceId() const override { return 2; }
    std::string GetLineAppearanceOwner() const override { return "sip:owner@example.com;transport=tls"; }
};

// A message that is neither of the two incoming-call kinds. Its type can be changed between
// reports, and it carries no call data.
struct OtherMessage : CBasePushNotificationMessage {
    std::uint32_t GetMessageType() const override { return type; }
    std::uint32_t type = eCONTACT_LIST_CHANGED;
};

// Shared ground for the push tests: the helpers send a message through one of the two entry
// points, and the completion they pass notes its status in statuses, so a test can check both how
// often it ran and with what result.
class CallServicePushTest : public CallServiceTest {
protected:
    // A started service whose user has a push identity (type 1) unless told otherwise.
    void StartWithIdentityType(std::int32_t nType)
    {
        // Replaced before StartService(), so that the service is started with this identity.
        identity = std::make_shared<test::CFakeIdentity>(hub, nType);
        StartService();
    }
    // Makes the completion for either message type. It captures the fixture, so it must not run
    // after the test has ended, and it checks that the host's user data pointer comes back
    // unchanged.
    template <class Message>
    CCallProvider::PushCompletion<Message> Recording()
    {
        return [this](const std::shared_ptr<Message>&, const std::shared_ptr<CPushNotificationProcessingResult>& result,
                      void* pUserData) {
            statuses.push_back(result->m_nStatus);
            EXPECT_EQ(pUserData, &userData);
        };
    }
    void PushCall(const std::shared_ptr<CallMessage>& message)
    {
        service->ProcessIncomingCallPushNotificationMessage(message, Recording<IIncomingCallPushNotificationMessage>(),
                                                            &userData);
    }
    void PushBLA(const std::shared_ptr<BLAMessage>& message)
    {
        service->ProcessIncomingBLACallPushNotificationMessage(
            message, Recording<IIncomingBLACallPushNotificationMessage>(), &userData);
    }
    // Gives null when there is no such call, since casting an empty pointer yields an empty
    // pointer; callers assert on the result before using it.
    std::shared_ptr<CCallImpl> Call(const std::string& sCallId)
    {
        return std::dynamic_pointer_cast<CCallImpl>(service->GetCallByCallIdOrGlobalSessionId(sCallId));
    }

    // Only its address matters, as the value handed through to the completion.
    int userData = 0;
    // One entry for each completed push, in order, so comparing the whole vector also proves the
    // number of completions.
    std::vector<std::int32_t> statuses;
};

// Without a call manager or without a push identity both entry points complete once with 3.
struct Refusal {
    const char* name;
    bool bCallManager;
    // Type 1 is the push identity; type 2 leaves the user without one.
    std::int32_t nIdentityType;
    bool bBLA;
    const char* sLog;
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

class PushRefusalTest : public CallServicePushTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PushRefusalTest, CompletesOnceWithStatus3AndMakesNoCall)
{
    const Refusal& row = GetParam();
    identity = std::make_shared<test::CFakeIdentity>(hub, row.nIdentityType);
    // Without a manager the service is still made and started; the refusal comes when the push
    // message arrives.
    MakeService(row.bCallManager ? manager : nullptr);
    service->Start();
    hub->ProcessAllCallbacks();
    // Drops what the start may have told the direct listeners, so that the empty list below speaks
    // for the push message alone.
    direct->Clear();
    RunSteps({[&] {
        if (row.bBLA) {
            PushBLA(std::make_shared<BLAMessage>());
        } else {
            PushCall(std::make_shared<CallMessage>());
        }
    }});
    // A vector with exactly one 3: a second completion, or none, would fail here as well as a
    // wrong status.
    EXPECT_EQ(statuses, std::vector<std::int32_t>{3});
    EXPECT_EQ(log.Matching(row.sLog).size(), 1U);
    EXPECT_EQ(service->GetCallCount(), 0U);
    EXPECT_TRUE(direct->Events().empty());
}

// The row without a call manager uses identity type 1, so the missing manager is the sole reason
// for its refusal; the other two rows have a manager and lack the identity.
INSTANTIATE_TEST_SUITE_P(
    Table, PushRefusalTest,
    ::testing::Values(Refusal{"OnlyTheHTTPIdentity", true, 2, false, "Target user identity is not found."},
                      Refusal{"OnlyTheHTTPIdentityBLA", true, 2, true, "Target user identity is not found."},
                      Refusal{"NoCallManager", false, 1, false, "Call manager is not available."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A push message makes one alerting incoming call, reported once; the completion is
// called once with 0, also after the call manager has processed the message (which
// answers 3: its provider is not of the identity's type). A second message for the same
// call makes nothing; the call manager's report that no call follows ends the call.
TEST_F(CallServicePushTest, APushMessageMakesOneIncomingCallAndCompletesOnce)
{
    StartWithIdentityType(1);
    const auto message = std::make_shared<CallMessage>();
    std::shared_ptr<CCallImpl> call;
    RunSteps({
        [&] {
            PushCall(message);
            call = Call("C1");
            ASSERT_NE(call, nullptr);
            // The direct listeners have been told by the time PushCall() returns, so no queue has
            // to be emptied first.
            EXPECT_EQ(direct->Events(), Strings{Tag(call) + "OnCallServiceIncomingCall"});
            const CCallDetails details = call->GetDetails();
            EXPECT_TRUE(details.m_bIncoming);
            EXPECT_FALSE(details.m_bRemote);
            EXPECT_EQ(call->GetState(), eCALL_STATE_ALERTING);
            EXPECT_EQ(details.m_sRemoteNumber, "5550100");
            EXPECT_EQ(details.m_sCarriedText5, "carried");
            EXPECT_EQ(details.m_sReference, "ref");
            EXPECT_TRUE(details.m_bConference);
            EXPECT_FALSE(details.m_bVideoCapable);
            // The call exists and is alerting before any provider call does; that one may join
            // later or never come.
            EXPECT_FALSE(call->HasProviderCall());
        },
        [&] {
            EXPECT_EQ(log.Matching("CCallManager::ProcessIncomingCallPushNotificationMessage(): Target call provider "
                                   "is not found.")
                          .size(),
                      1U);
            // The manager has answered by now, but its status is not passed on: the list holds the
            // service's own 0 and no 3.
            EXPECT_EQ(statuses, std::vector<std::int32_t>{0}) << "the host's completion runs once";
            PushCall(message);
            // The repeated message completes with 0 as well, before PushCall() returns, although
            // it makes no second call.
            EXPECT_EQ(statuses, (std::vector<std::int32_t>{0, 0}));
            EXPECT_EQ(log.Matching("Call object already exists.").size(), 1U);
            EXPECT_EQ(service->GetCallCount(), 1U);
        },
        [&] {
            // Made on the manager directly, as a provider would report it, with the same message,
            // so the service finds the call by its id "C1".
            manager->OnCallProviderNoIncomingCallForPushNotificationMessage(provider, identity, message);
            EXPECT_EQ(log.Matching("Ending the call").size(), 1U);
        },
    });
}

// A call made from a push message whose provider call does not come in time leaves the
// service, reported as removed.
TEST_F(CallServicePushTest, AnExpiredAttachmentRemovesThePushCall)
{
    StartWithIdentityType(1);
    RunSteps({[&] {
        PushCall(std::make_shared<CallMessage>());
        const std::shared_ptr<CCallImpl> call = Call("C1");
        ASSERT_NE(call, nullptr);
        // Forgets the incoming-call event, so that the list below holds the removal alone.
        direct->Clear();
        // Calls the expiry handler directly rather than waiting for the timer.
        service->OnCallAttachmentTimerExpired(call);
        EXPECT_EQ(service->GetCallCount(), 0U);
        EXPECT_EQ(direct->Events(), Strings{Tag(call) + "OnCallServiceCallRemoved"});
    }});
}

TEST_F(CallServicePushTest, ABridgedLinePushCallIsRemoteWithItsOwnerWithoutSchemeAndParameters)
{
    StartWithIdentityType(1);
    RunSteps({[&] {
        PushBLA(std::make_shared<BLAMessage>());
        const std::shared_ptr<CCallImpl> call = Call("B1");
        ASSERT_NE(call, nullptr);
        const CCallDetails details = call->GetDetails();
        EXPECT_TRUE(details.m_bIncoming && details.m_bRemote);
        EXPECT_EQ(details.m_sLineAppearanceOwnerAddress, "owner@example.com");
        EXPECT_EQ(details.m_nLineAppearanceId, 2);
        // The message carries push alert type 7, which maps to 4.
        EXPECT_EQ(details.m_eAlertType, 4);
        EXPECT_EQ(statuses, std::vector<std::int32_t>{0});
    }});
}

TEST_F(CallServicePushTest, PushAlertTypesMapToTheCallsAlertTypes)
{
    StartWithIdentityType(1);
    // Pairs of push alert type and expected call alert type. The values are not shifted by a
    // constant: 1 stays 1, 4 becomes 0 and 13 becomes 12. The last two pairs, 0 and 14, lie just
    // outside the mapped 1 and 13 and give -1.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> table = {{1, 1}, {4, 0}, {7, 4}, {13, 12}, {0, -1},
                                                                       {14, -1}};
    RunSteps({[&] {
        for (const auto& [unPushType, nAlertType] : table) {
            auto message = std::make_shared<CallMessage>();
            // A different id for each row, such as "A1" and "A13": with a repeated id the service
            // would find the existing call and make nothing, and the row would see the alert type
            // of an earlier one.
            message->callId = "A" + std::to_string(unPushType);
            message->alertType = unPushType;
            PushCall(message);
            const std::shared_ptr<CCallImpl> call = Call(message->callId);
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->GetDetails().m_eAlertType, nAlertType) << "push alert type " << unPushType;
        }
    }});
}

// The call manager's incoming call that a push message announced is attached to the call
// object made from the message: one object, reported once.
TEST_F(CallServicePushTest, TheAnnouncedProviderCallJoinsTheCallMadeFromThePushMessage)
{
    StartWithIdentityType(1);
    const auto providerCall = std::make_shared<test::CFakeProviderCall>();
    // Equal to the id in CallMessage, which is what lets the service join the two.
    providerCall->Details().m_sCallID = "C1";
    RunSteps({
        [&] { PushCall(std::make_shared<CallMessage>()); },
        [&] {
            manager->OnCallProviderIncomingCall(provider, identity, providerCall);
            const std::shared_ptr<CCallImpl> call = Call("C1");
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->GetProviderCall(), providerCall);
            // Still one call: the provider call was attached to the existing object and did not
            // bring one of its own.
            EXPECT_EQ(service->GetCallCount(), 1U);
            // The list has not been cleared since the push message, so a second report of the same
            // call would show up here.
            EXPECT_EQ(direct->Events(), Strings{Tag(call) + "OnCallServiceIncomingCall"});
            EXPECT_EQ(log.Matching("Associating provider call with the call object.").size(), 1U);
            manager->OnCallProviderIncomingCall(provider, identity, providerCall);
            EXPECT_EQ(log.Matching("already in set").size(), 1U) << "a provider call is taken once";
        },
    });
}

// An incoming provider call without a push message: one of another identity is refused
// unless sticky; one the cellular call lets through is reported, then ignored.
TEST_F(CallServicePushTest, AnIncomingProviderCallIsTakenForTheUsersIdentity)
{
    // The user's identity is of type 2 here, the same as the other identity below, so the type
    // cannot be the reason for the refusal.
    StartWithIdentityType(2);
    const auto refused = std::make_shared<test::CFakeProviderCall>();
    refused->Details().m_sCallID = "X1";
    const auto sticky = std::make_shared<test::CFakeProviderCall>();
    sticky->Details().m_sCallID = "S1";
    sticky->Details().m_eCallType = eCALL_TYPE_HTTP_MEETME;
    sticky->SetStickyFlag(true);
    RunSteps({[&] {
        struct Renamed : test::CFakeIdentity {
            using CFakeIdentity::CFakeIdentity;
            // The user id is what sets this identity apart from the user's own.
            const std::string& GetUserId() const override { return name; }
            std::string name = "someone else";
        };
        const auto other = std::make_shared<Renamed>(hub, 2);
        manager->OnCallProviderIncomingCall(provider, other, refused);
        EXPECT_EQ(log.Matching("Identity Not Found And Remote Number is not an Emergency Number").size(), 1U);
        EXPECT_EQ(service->GetCallCount(), 0U);
        cellular->hasCall = true;
        // The status is reported after hasCall is set, so the service learns of the cellular call
        // before the sticky one arrives.
        cellular->ReportStatus(true);
        // Removes events the cellular report may have caused, leaving the incoming call as the
        // single one expected.
        direct->Clear();
        manager->OnCallProviderIncomingCall(provider, other, sticky);
        // Comes with the same foreign identity as the refused call; the sticky flag makes the
        // difference.
        const std::shared_ptr<ICall> call = service->GetCallForProviderCall(sticky);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(direct->Events(), Strings{Tag(call) + "OnCallServiceIncomingCall"});
        const Strings capability = log.Matching("VoIPCallingCapability [");
        ASSERT_EQ(capability.size(), 1U);
        EXPECT_NE(capability[0].find("Cellular call in progress"), std::string::npos) << capability[0];
        EXPECT_EQ(log.Matching("] while there is active cellular call.").size(), 1U);
    }});
}

// The report that no call follows: an empty message, one of another type (its name, or
// nothing from 11 on) and one without a call are logged and change nothing.
TEST_F(CallServicePushTest, ANoIncomingCallReportForNoCallChangesNothing)
{
    StartWithIdentityType(1);
    RunSteps({[&] {
        auto other = std::make_shared<OtherMessage>();
        manager->OnCallProviderNoIncomingCallForPushNotificationMessage(provider, identity, nullptr);
        manager->OnCallProviderNoIncomingCallForPushNotificationMessage(provider, identity, other);
        // The same object is reported again with a type that has no name, so the log line ends
        // after its colon.
        other->type = 11;
        manager->OnCallProviderNoIncomingCallForPushNotificationMessage(provider, identity, other);
        manager->OnCallProviderNoIncomingCallForPushNotificationMessage(provider, identity,
                                                                         std::make_shared<CallMessage>());
    }});
    EXPECT_EQ(log.Matching("Input push message is NULL. Unmable to proceed.").size(), 1U);
    EXPECT_EQ(log.Matching("Incoming push message type not recognized: CONTACT_LIST_CHANGED").size(), 1U);
    // This text is the beginning of the named line too, so the search finds both reports: one with
    // CONTACT_LIST_CHANGED and one with nothing after it.
    const Strings unnamed = log.Matching("Incoming push message type not recognized: ");
    EXPECT_EQ(unnamed.size(), 2U);
    // The last report is well formed, but no push message came before it, so no call has the id
    // "C1". The empty owner is written as "<empty>".
    EXPECT_EQ(log.Matching("Unable to locate the call with call id = C1, line appearance id = 0, line appearance "
                           "owner = <empty>")
                  .size(),
              1U);
    EXPECT_EQ(service->GetCallCount(), 0U);
}

}  // namespace
}  // namespace vantorkit
