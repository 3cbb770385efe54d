/*
 * Tests what the call service reports as possible and which call it treats as active. Two tables
 * cover VoIP calling and video for each call type under varying network, preference and limit
 * settings. Further tests drive the service through provider callbacks, a cellular call provider
 * and simple queries. Most set up the user, media and network fixtures first, then make or start
 * the service, and compare results with recorded host and direct events. Recorded host events are
 * checked after the hub has processed its callbacks.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"
#include "support/CallServiceEnvironment.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;
using test::CallServiceTest;
using test::MeetingCall;
using test::Tag;
using Capabilities = std::array<CCapability, 3>;

// Expected results: whether the action is allowed, then the reason code that goes with it. Tests
// compare both parts, so a refusal for another reason fails.
const CCapability kAllowed(true, 0);
const CCapability kInvalidState(false, 3);
const CCapability kNotSupported(false, 4);
const CCapability kCellular(false, 9);
const CCapability kWiFiUnavailable(false, 14);

// ---- VoIP calling per call type ----

struct VoipRow {
    // A row names only what differs from the defaults: a started service on Wi-Fi, both
    // preferences 1, no cellular call and everything allowed.
    const char* name;
    bool started = true;
    etNetworkConnectivityType network = eCONNECTIVITY_WIFI;
    // Affects call type 0, while httpPreference affects types 1 and 2, as the rows with differing
    // results show. In the table, 0 gives not supported on either network and 2 is refused only on
    // cellular.
    std::int32_t sipPreference = 1;
    std::int32_t httpPreference = 1;
    bool cellularCall = false;
    // Indexed by call type, 0 to 2.
    Capabilities expected = {kAllowed, kAllowed, kAllowed};
};

void PrintTo(const VoipRow& row, std::ostream* os) { *os << row.name; }

class VoipCallingCapabilityTest : public CallServiceTest, public ::testing::WithParamInterface<VoipRow> {};

TEST_P(VoipCallingCapabilityTest, PerCallType)
{
    const VoipRow& row = GetParam();
    // The fixtures are filled in before the service is made or started, so its first computation
    // already sees the row's values.
    user.m_SIPUserConfiguration.m_nTransportPreference = row.sipPreference;
    user.m_HTTPUserConfiguration.m_nTransportPreference = row.httpPreference;
    network->type = row.network;
    cellular->hasCall = row.cellularCall;
    if (row.started) {
        StartService();
    } else {
        // Made but not started: calling must then be refused with the invalid state reason.
        MakeService(manager);
    }
    for (std::int32_t nCallType = 0; nCallType < 3; ++nCallType) {
        EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(nCallType), row.expected.at(nCallType))
            << "call type " << nCallType;
    }
    // The user's default: HTTP calls, as only their sub-configuration is enabled.
    EXPECT_EQ(service->GetVoipCallingCapability(), row.expected[1]);
    // A call type outside 0 to 2 is not supported, whatever the row says, even when the service
    // has not been started.
    EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(7), kNotSupported);
}

// Some rows fix the order of the checks. NoNetwork also has HTTP preference 0 and still expects
// the invalid state, so the network comes before the preference. In PreferenceBeforeCellularCall,
// types 1 and 2 fail on their Wi-Fi-only preference first, while type 0, with preference 1, gets
// as far as the cellular call.
INSTANTIATE_TEST_SUITE_P(
    Table, VoipCallingCapabilityTest,
    ::testing::Values(
        VoipRow{.name = "NotStarted", .started = false, .expected = {kInvalidState, kInvalidState, kInvalidState}},
        VoipRow{.name = "NoNetwork", .network = eCONNECTIVITY_NONE, .httpPreference = 0,
                .expected = {kInvalidState, kInvalidState, kInvalidState}},
        VoipRow{.name = "WiFi"},
        VoipRow{.name = "Cellular", .network = eCONNECTIVITY_CELLULAR},
        VoipRow{.name = "HTTPWiFiOnlyOnCellular", .network = eCONNECTIVITY_CELLULAR, .httpPreference = 2,
                .expected = {kAllowed, kWiFiUnavailable, kWiFiUnavailable}},
        VoipRow{.name = "HTTPWiFiOnlyOnWiFi", .httpPreference = 2},
        VoipRow{.name = "SIPWiFiOnlyOnCellular", .network = eCONNECTIVITY_CELLULAR, .sipPreference = 2,
                .expected = {kWiFiUnavailable, kAllowed, kAllowed}},
        VoipRow{.name = "HTTPNeverOnWiFi", .httpPreference = 0, .expected = {kAllowed, kNotSupported, kNotSupported}},
        VoipRow{.name = "HTTPNeverOnCellular", .network = eCONNECTIVITY_CELLULAR, .httpPreference = 0,
                .expected = {kAllowed, kNotSupported, kNotSupported}},
        VoipRow{.name = "CellularCall", .cellularCall = true, .expected = {kCellular, kCellular, kCellular}},
        VoipRow{.name = "PreferenceBeforeCellularCall", .network = eCONNECTIVITY_CELLULAR, .httpPreference = 2,
                .cellularCall = true, .expected = {kCellular, kWiFiUnavailable, kWiFiUnavailable}}),
    [](const ::testing::TestParamInfo<VoipRow>& info) { return std::string(info.param.name); });

// ---- Video per call type ----

struct VideoRow {
    // The defaults describe Wi-Fi with preference 1 and both gates open, which allows video.
    const char* name;
    etNetworkConnectivityType network = eCONNECTIVITY_WIFI;
    std::int32_t preference = 1;
    // A bandwidth limit that shuts video off when it is 0, on both networks. secondGate does the
    // same on cellular only.
    std::int32_t firstGate = 1280;
    std::int32_t secondGate = 512;
    CCapability expected = kAllowed;
};

void PrintTo(const VideoRow& row, std::ostream* os) { *os << row.name; }

class VideoCapabilityTest : public CallServiceTest, public ::testing::WithParamInterface<VideoRow> {};

// Computed at construction, started or not.
TEST_P(VideoCapabilityTest, PerCallType)
{
    const VideoRow& row = GetParam();
    user.m_VideoUserConfiguration.m_nValue = row.preference;
    media.m_nAnyNetworkBandwidthLimit = row.firstGate;
    media.m_nCellularBandwidthLimit = row.secondGate;
    network->type = row.network;
    // Not started on purpose: unlike VoIP calling, video does not need a started service.
    MakeService(manager);
    for (std::int32_t nCallType = 0; nCallType < 3; ++nCallType) {
        EXPECT_EQ(service->GetVideoCapabilityForCallType(nCallType), row.expected) << "call type " << nCallType;
    }
    EXPECT_EQ(service->GetVideoCapability(), row.expected);
    EXPECT_EQ(service->GetVideoCapabilityForCallType(7), kNotSupported);
}

// NoNetwork with preference 0 expects the invalid state, so the network is checked first.
// SecondGateShutOnCellular has the Wi-Fi-only preference 2 as well and expects not supported, so a
// shut gate comes before the Wi-Fi-only refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoCapabilityTest,
    ::testing::Values(VideoRow{.name = "NoNetwork", .network = eCONNECTIVITY_NONE, .preference = 0,
                               .expected = kInvalidState},
                      VideoRow{.name = "WiFi"}, VideoRow{.name = "Cellular", .network = eCONNECTIVITY_CELLULAR},
                      VideoRow{.name = "NoVideo", .preference = 0, .expected = kNotSupported},
                      VideoRow{.name = "FirstGateShutOnWiFi", .firstGate = 0, .expected = kNotSupported},
                      VideoRow{.name = "FirstGateShutOnCellular", .network = eCONNECTIVITY_CELLULAR, .firstGate = 0,
                               .expected = kNotSupported},
                      VideoRow{.name = "SecondGateShutOnWiFi", .secondGate = 0},
                      VideoRow{.name = "SecondGateShutOnCellular", .network = eCONNECTIVITY_CELLULAR,
                               .preference = 2, .secondGate = 0, .expected = kNotSupported},
                      VideoRow{.name = "WiFiOnlyOnWiFi", .preference = 2},
                      VideoRow{.name = "WiFiOnlyOnCellular", .network = eCONNECTIVITY_CELLULAR, .preference = 2,
                               .expected = kWiFiUnavailable}),
    [](const ::testing::TestParamInfo<VideoRow>& info) { return std::string(info.param.name); });

// Changing the network type does not itself update a capability; each one changes when the service
// next recomputes it.
TEST_F(CallServiceTest, VideoFollowsTheNetworkOnlyAtSuspendAndResume)
{
    StartService();
    network->type = eCONNECTIVITY_NONE;
    // Recomputes VoIP calling only.
    service->OnCellularCallStatusChange(false);
    EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(1), kInvalidState);
    // Still the value from before the network was lost, because video has not been recomputed.
    EXPECT_EQ(service->GetVideoCapabilityForCallType(1), kAllowed);
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events(), (Strings{"OnCallServiceCapabilityChanged"}));
    host.Clear();
    service->Resume();
    EXPECT_EQ(service->GetVideoCapabilityForCallType(1), kInvalidState);
    hub->ProcessAllCallbacks();
    // This event comes from video alone, as VoIP calling was already in the invalid state before
    // Resume.
    EXPECT_EQ(host.Events(), (Strings{"OnCallServiceCapabilityChanged"}));
}

// ---- Cellular calls, through the cellular call status provider ----

// The platform's telephony watcher as the test sets it.
class CSettableCellularMonitor : public ICellularCallMonitor {
public:
    bool HasCall() override { return hasCall; }
    void Start() override {}
    void Stop() override {}
    // Atomic, since a real watcher would report from a thread of its own.
    std::atomic<bool> hasCall{false};
};

class CellularCallTest : public CallServiceTest {
protected:
    // The members below are initialised before this body runs, so cellularStatus already exists
    // here. monitor must stay declared ahead of cellularStatus, whose initialiser uses it.
    CellularCallTest() { cellularProvider = cellularStatus; }

    std::shared_ptr<CSettableCellularMonitor> monitor = std::make_shared<CSettableCellularMonitor>();
    std::shared_ptr<CCellularCallStatusProvider> cellularStatus =
        std::make_shared<CCellularCallStatusProvider>(hub, monitor, true);
};

// Runs the whole path from the telephony monitor through the real status provider to the service,
// its calls and the host, and back again when the cellular call ends.
TEST_F(CellularCallTest, AnActiveCellularCallStopsVoipCallingOnceAndActsOnTheCalls)
{
    StartService();
    std::shared_ptr<ICall> established;
    std::shared_ptr<ICall> ringing;
    RunSteps({
        [&] {
            // Set before CreateCall, so that the provider call made for it begins in this state.
            // The next step does the same with the alerting state.
            provider->initialState = ePROVIDER_CALL_STATE_ESTABLISHED;
            established = service->CreateCall(MeetingCall());
        },
        [&] {
            provider->initialState = ePROVIDER_CALL_STATE_REMOTE_ALERTING;
            ringing = service->CreateCall(MeetingCall());
        },
        [&] {
            // An assertion and not an expectation, because later steps index both calls.
            ASSERT_EQ(provider->calls.size(), 2U);
            // Creating the calls produces events and log lines of its own. They are drained and
            // cleared so that the counts below cover only the cellular call.
            hub->ProcessAllCallbacks();
            host.Clear();
            direct->Clear();
            log.Clear();
            // The telephony watcher's report, from its own thread in a running system.
            monitor->hasCall = true;
            cellularStatus->OnActiveCall();
        },
        [&] {
            for (std::int32_t nCallType = 0; nCallType < 3; ++nCallType) {
                EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(nCallType), kCellular);
            }
            EXPECT_EQ(log.Matching("CCallServiceImpl::OnCellularCallStatusChange(): Has call = true").size(), 1U);
            // One line for each of the three call types.
            EXPECT_EQ(log.Matching("SetVoIPCallingCapability(): VoIP calling capability for ").size(), 3U);
            // The call still ringing at the far end is ended; the established one is held.
            EXPECT_EQ(provider->calls[1]->Operations(), (Strings{"End"}));
            EXPECT_EQ(provider->calls[0]->Operations(), (Strings{"Hold"}));
            hub->ProcessAllCallbacks();
            // Three capabilities changed, but the host is told once.
            EXPECT_EQ(host.Events(), (Strings{"OnCallServiceCapabilityChanged"}));
            EXPECT_EQ(direct->Events(), (Strings{"OnCallServiceCapabilityChanged"}));

            // The same status again: no change, nothing told.
            log.Clear();
            service->OnCellularCallStatusChange(true);
            EXPECT_TRUE(log.Matching("capability for ").empty());
            hub->ProcessAllCallbacks();
            // Still the one event from before, as the host's record was not cleared.
            EXPECT_EQ(host.Events().size(), 1U);

            monitor->hasCall = false;
            cellularStatus->OnDisconnectedCall();
        },
        [&] {
            EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(1), kAllowed);
            hub->ProcessAllCallbacks();
            // One event for the stop and one for the return of VoIP calling.
            EXPECT_EQ(host.Events(), (Strings{"OnCallServiceCapabilityChanged", "OnCallServiceCapabilityChanged"}));
        },
    });
}

// ---- The active call ----

TEST_F(CallServiceTest, TheActiveCallFollowsTheProviderCallsOfTwoCalls)
{
    StartService();
    std::shared_ptr<ICall> first;
    std::shared_ptr<ICall> second;
    RunSteps({
        [&] { first = service->CreateCall(MeetingCall()); },
        [&] { second = service->CreateCall(MeetingCall()); },
        [&] {
            ASSERT_EQ(provider->calls.size(), 2U);
            const auto firstProvider = provider->calls[0];
            const auto secondProvider = provider->calls[1];
            // The event list at the end of this step must start with the first change of the
            // active call, not with the creation of the calls.
            direct->Clear();
            service->OnProviderCallEstablished(firstProvider);
            EXPECT_EQ(service->GetActiveCall(), first);
            service->OnProviderCallEstablished(secondProvider);
            // The call established last takes over, without the first one having been held.
            EXPECT_EQ(service->GetActiveCall(), second);
            // Holding a call that is not the active one changes nothing.
            service->OnProviderCallHeld(firstProvider);
            EXPECT_EQ(service->GetActiveCall(), second);
            service->OnProviderCallHeld(secondProvider);
            EXPECT_EQ(service->GetActiveCall(), nullptr);
            service->OnProviderCallUnheld(firstProvider);
            // Unholding makes a call active again once no call is active.
            EXPECT_EQ(service->GetActiveCall(), first);

            // A remote call becomes active only by a join.
            secondProvider->Details().m_bRemote = true;
            service->OnProviderCallEstablished(secondProvider);
            service->OnProviderCallUnheld(secondProvider);
            EXPECT_EQ(service->GetActiveCall(), first);
            // The log line belongs to the unhold; the established callback before it leaves the
            // active call alone as well.
            EXPECT_EQ(log.Matching("OnProviderCallUnheld(): Do not set active call as it is remote call.").size(), 1U);
            service->OnProviderCallJoined(secondProvider);
            EXPECT_EQ(service->GetActiveCall(), second);
            service->OnProviderCallEnded(firstProvider, etEndCallReason{}, nullptr);
            // The end of a call that is not the active one leaves the active call in place.
            EXPECT_EQ(service->GetActiveCall(), second);

            // A failed call clears the active call even when another call is active.
            std::dynamic_pointer_cast<CCallImpl>(first)->ReportCallFailure(CallFailure(eCALL_ERROR_NOT_SUPPORTED));
            // The failure was put on the first call while the second is active; after this
            // callback for the first, there is no active call.
            service->OnProviderCallCapabilitiesChanged(firstProvider);
            EXPECT_EQ(service->GetActiveCall(), nullptr);

            // Six changes: first established, second established, second held, first unheld,
            // second joined, first failed. An entry without a tag means that no call is active.
            // Callbacks that left the active call unchanged add no entry.
            EXPECT_EQ(direct->Events(),
                      (Strings{Tag(first) + "OnCallServiceActiveCallChanged",
                               Tag(second) + "OnCallServiceActiveCallChanged", "OnCallServiceActiveCallChanged",
                               Tag(first) + "OnCallServiceActiveCallChanged",
                               Tag(second) + "OnCallServiceActiveCallChanged", "OnCallServiceActiveCallChanged"}));
        },
    });
}

// ---- Queries ----

TEST_F(CallServiceTest, EmergencyNumbersKeepOnlyDialCharacters)
{
    user.m_SIPUserConfiguration.m_EmergencyNumbers = {"+1 (555) 010-0", "911", "9-1-1", "help", "*#,;"};
    user.m_SIPUserConfiguration.m_EmergencyNumberList = {"911", "+44 (0) 999", "help", "9 1 1"};
    MakeService(manager);
    // Five entries become three: 911 and 9-1-1 fall together in the set, and help has no dial
    // characters left and is dropped.
    EXPECT_EQ(service->GetEmergencyNumbers(), (std::set<std::string>{"*#,;", "+15550100", "911"}));
    // The list keeps order and duplicates, so 9 1 1 appears as a second 911; help is dropped here
    // too.
    EXPECT_EQ(service->GetEmergencyNumberList(), (std::list<std::string>{"911", "+440999", "911"}));
    // Without dialing rules the number is dialled as given.
    EXPECT_EQ(service->ApplyDialingRulesForKR240("(555) 0100"), "(555) 0100");
}

TEST_F(CallServiceTest, TheOperatingMeasurementsCountTheCalls)
{
    StartService();
    RunSteps({
        [&] { service->CreateCall(MeetingCall()); },
        [&] { service->CreateCall(MeetingCall()); },
        [&] {
            std::ostringstream report;
            service->OnOperatingMeasurementsCollectorGetMeasurements(report);
            // The whole text is compared, so a change to a label, a space or the closing rule
            // fails the test. The 2 comes from the calls made in the two steps before.
            EXPECT_EQ(report.str(),
                      "CA OM: Call Service Operating Measurements (CA OM)\n"
                      "CA OM: Number of calls : current: 2\n"
                      "CA OM: ----------------------------------\n");
        },
    });
}

TEST_F(CallServiceTest, CallQueriesWithoutLineAppearancesOrIdentifiers)
{
    MakeService(manager);
    CCallCreationInfo info = MeetingCall();
    // Refused because the service has not been started yet. The same answer after the start has
    // another cause, the lack of line appearances.
    EXPECT_EQ(service->CreateCallCapabilityForCallCreationInfo(info), kInvalidState);
    service->Start();
    RunSteps({
        [&] { service->CreateCall(MeetingCall()); },
        [&] {
            // No line appearances in this system: never allowed.
            EXPECT_EQ(service->CreateCallCapabilityForCallCreationInfo(info), kInvalidState);
            info.lineAppearanceId = 3;
            // Naming a line appearance changes the reason from invalid state to not supported.
            EXPECT_EQ(service->CreateCallCapabilityForCallCreationInfo(info), kNotSupported);
            // Two empty identifiers never match the call's empty ones.
            EXPECT_EQ(service->GetCallBySessionIds("", "", false), nullptr);
            // The call made above counts as local as soon as it exists, but not yet as accepted.
            EXPECT_TRUE(service->HasLocalCalls());
            EXPECT_FALSE(service->HasAcceptedLocalCalls());
        },
    });
}

}  // namespace
}  // namespace vantorkit
