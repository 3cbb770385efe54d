// A native call that records the host's requests by name and answers every question
// with the value the test set (or a default); its events reach the host listeners the
// way a real call's do, through the application callback queue of its hub, so one
// drain delivers them in the order raised.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/Call.h"
#include "base/AppListenable.h"
#include "base/ICoreFacilities.h"

namespace vantorkit::test {

// Turns each recorded request into one line of text in m_Operations, the name followed by its
// arguments, which tests read through Operations and Count. Requests change no answer: the getters
// return the public fields, which the test sets, or fixed values. Raise works the other way, from
// the test to the listeners added through AddListener. The object must be owned by a shared_ptr,
// since Raise calls shared_from_this. m_Mutex guards only m_Operations, so the public fields need
// their own ordering between threads.
class CFakeCall : public ICall, public CAppListenable<ICallListener>, public std::enable_shared_from_this<CFakeCall> {
public:
    CFakeCall(std::shared_ptr<ICoreFacilities> hub, std::uint32_t id)
        : CAppListenable<ICallListener>(std::move(hub), 1), m_unId(id)
    {
    }

    // Queues the event for the host listeners.
    template <class Event>
    void Raise(Event event)
    {
        // Throws std::bad_weak_ptr when no shared_ptr owns the call. The lambda captures this
        // pointer, so the call lives as long as the notification does, even if the test lets go of
        // it first.
        std::shared_ptr<ICall> self = shared_from_this();
        // The event is captured by value in a lambda that is not mutable, so it must be callable
        // as const, taking the listener by reference and the call as a shared_ptr.
        NotifyListeners([self, event](ICallListener* listener) { event(*listener, self); }, "test event");
    }

    std::vector<std::string> Operations() const
    {
        // The list is copied under the lock, so the caller's copy does not change when further
        // requests arrive.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Operations;
    }
    std::size_t Count(const std::string& operation) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Compares the whole text, arguments included: after Deny() and Deny(reason),
        // Count("Deny") is 1, and Count("MuteAudio") stays 0 because the entries end in true or
        // false.
        return static_cast<std::size_t>(std::count(m_Operations.begin(), m_Operations.end(), operation));
    }

    // What the getters answer.
    etCallState state = eCALL_STATE_IDLE;
    // Ignore() is only recorded and does not set this; a test that wants IsIgnored to follow must
    // set it.
    bool ignored = false;
    std::string remoteAddress;
    std::string remoteDisplayName;
    std::int32_t precedenceLevel = 0;
    std::int32_t preemptionReason = 0;
    std::int32_t incomingVideoStatus = 0;
    std::map<std::string, std::string> extraProperties;
    std::string userToUserInformation;
    // The contexts the details requests carried.
    std::vector<void*> contexts;

    // Registration goes to the CAppListenable base, whose listeners Raise notifies.
    void AddListener(ICallListener* listener) override { CAppListenable<ICallListener>::AddListener(listener); }
    void RemoveListener(ICallListener* listener) override { CAppListenable<ICallListener>::RemoveListener(listener); }

    // Neither this nor the other requests move the state or raise an event. After Start() GetState
    // still answers eCALL_STATE_IDLE until the test assigns state, and listeners hear nothing
    // until it calls Raise.
    void Start() override { Record("Start"); }
    void End() override { Record("End"); }
    void Accept() override { Record("Accept"); }
    void Ignore() override { Record("Ignore"); }
    CCapability GetDenyCapability() override { return {}; }
    void Deny() override { Record("Deny"); }
    // The reason is recorded as its number, so a reason of value 2 gives "Deny 2", distinct from
    // the plain "Deny" of the overload without one.
    void Deny(etCallDenialReason eReason) override { Record("Deny " + std::to_string(eReason)); }
    // The one capability here built with explicit values; the others are default-constructed.
    CCapability GetHoldCapability() override { return CCapability(true, 0); }
    CCapability GetTransferToVoicemailCapability() override { return {}; }
    void Hold() override { Record("Hold"); }
    CCapability GetUnholdCapability() override { return {}; }
    void Unhold() override { Record("Unhold"); }
    CCapability GetSendDigitCapability() override { return {}; }
    void SendDigits(const std::vector<etCallDTMFTones>& tones) override
    {
        // Only a single tone is recorded by its value. An empty list and a list of several tones
        // both give "SendDigits -1", so a test cannot tell those two apart.
        Record("SendDigits " + std::to_string(tones.size() == 1 ? tones[0] : -1));
    }
    CCapability GetTransferCapability() override { return {}; }
    CCapability GetTransferToCallCapability(const std::shared_ptr<ICall>&) override { return {}; }
    void UnattendedTransfer(const std::string& sAddress, bool bApply) override
    {
        // The suffix appears only when bApply is true: address 100 gives "UnattendedTransfer 100
        // rules" with it and "UnattendedTransfer 100" without.
        Record("UnattendedTransfer " + sAddress + (bApply ? " rules" : ""));
    }
    void AttendedTransfer(const std::shared_ptr<ICall>& other) override
    {
        // The other call is named by its id, so a target with id 7 gives "AttendedTransfer 7"; a
        // null target is accepted and gives "AttendedTransfer none".
        Record(std::string("AttendedTransfer ") + (other ? std::to_string(other->GetCallId()) : "none"));
    }
    void UnattendedTransferToVoicemail(const std::string& sAddress, bool bApply) override
    {
        Record("UnattendedTransferToVoicemail " + sAddress + (bApply ? " rules" : ""));
    }

    etCallState GetState() override { return state; }
    std::string GetRemoteAddress() override { return remoteAddress; }
    std::string GetRemoteDisplayName() override { return remoteDisplayName; }
    std::string GetLineAppearanceOwnerAddress() override { return {}; }
    std::string GetLineAppearanceOwnerDisplayName() override { return {}; }
    std::int32_t GetLineAppearanceId() override { return 0; }
    std::int32_t GetLineAppearanceRingType() override { return 0; }
    std::int32_t GetAbbreviatedDelayedRingCycles() override { return 0; }
    std::string GetRemoteNumber() override { return {}; }
    std::string GetANI() override { return {}; }
    std::string GetLocalDialedNumber() override { return {}; }
    std::string GetUserToUserInformation() override { return userToUserInformation; }
    std::string GetVectorDirectoryNumberName() override { return {}; }
    std::string GetRemoteDialedNumber() override { return {}; }
    std::string GetCallerInformation() override { return {}; }
    void ReadAudioDetailsWithCompletionHandler(void* pContext) override
    {
        Record("ReadAudioDetails");
        // Kept as given, neither read nor freed, and no completion is run from here. The audio,
        // video and collaboration requests share this list, so its entries follow the order of
        // those requests.
        contexts.push_back(pContext);
    }
    void ReadVideoDetailsWithCompletionHandler(void* pContext) override
    {
        Record("ReadVideoDetails");
        contexts.push_back(pContext);
    }
    bool IsConference() override { return false; }
    bool IsIncoming() override { return false; }
    bool CanAutoAnswer() override { return false; }
    bool IsAutoAnswerEnabled() override { return false; }
    bool IsServiceObserving() override { return false; }
    bool IsRonaOrRoofRedirection() override { return false; }
    bool IsIgnored() override { return ignored; }
    bool IsRemote() override { return false; }
    // The one yes/no question with a fixed answer of true.
    bool IsServiceAvailable() override { return true; }
    bool IsHeldRemotely() override { return false; }
    bool IsMissed() override { return false; }
    bool IsCallerIdentityPrivate() override { return false; }
    bool IsSharedControlMode() override { return false; }
    bool IsOtherPhoneMode() override { return false; }
    bool IsAnswered() override { return false; }
    std::int32_t GetIncomingVideoStatus() override { return incomingVideoStatus; }
    std::int32_t GetAlertType() override { return 0; }
    std::int32_t GetAlertDelay() override { return 0; }
    std::int32_t GetPrecedenceLevel() override { return precedenceLevel; }
    std::int32_t GetPreemptionReason() override { return preemptionReason; }
    void SetRemoteAddress(const std::string& sAddress) override { Record("SetRemoteAddress " + sAddress); }
    void AddRemoteAddressDigit(etCallAddressDigit eDigit) override
    {
        Record("AddRemoteAddressDigit " + std::to_string(eDigit));
    }
    void SetSubject(const std::string& sSubject) override { Record("SetSubject " + sSubject); }
    std::string GetSubject() override { return {}; }
    std::map<std::string, std::string> GetExtraProperties() override
    {
        // Unlike the other getters this one leaves an entry, so a test that compares the whole of
        // Operations() must allow for each read.
        Record("GetExtraProperties");
        return extraProperties;
    }

    CCapability GetUpdateVideoModeCapability() override { return {}; }
    CMaxSupportedVideoResolutionsCapability GetMultiVideoChannelsCapability() override { return {}; }
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override
    {
        std::string text = "SetReceiveVideoResolutionPreferences";
        // The whole list becomes one entry, with the numbers in iteration order: values 1 and 3
        // give "SetReceiveVideoResolutionPreferences 1 3", and an empty list gives the bare name.
        for (const auto& preference : preferences) {
            text += " " + std::to_string(static_cast<std::int32_t>(preference));
        }
        Record(text);
    }
    void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override
    {
        Record("SetVideoResolutionPreference " + std::to_string(static_cast<std::int32_t>(preference)));
    }
    void SetVideoMode(etVideoMode eMode) override { Record("SetVideoMode " + std::to_string(eMode)); }
    // Stays eVIDEO_MODE_NONE whatever SetVideoMode or AcceptVideo recorded.
    etVideoMode GetVideoMode() override { return eVIDEO_MODE_NONE; }
    void AcceptVideo(etVideoMode eMode) override { Record("AcceptVideo " + std::to_string(eMode)); }
    void DenyVideoWithCompletionHandler() override { Record("DenyVideo"); }
    std::vector<media::CVideoChannel> GetVideoChannels() override { return {}; }
    bool GetVideoActive() override { return false; }
    std::int32_t GetAllowedVideoDirection() override { return 0; }

    CCapability JoinCapability() override { return {}; }
    void Join() override { Record("Join"); }
    bool IsAudioMuted() override { return false; }
    CCapability GetMuteCapability() override { return {}; }
    CCapability GetUnmuteCapability() override { return {}; }
    // Only recorded; IsAudioMuted keeps answering false afterwards, just as IsSpeakerSilenced does
    // after SilenceSpeaker.
    void MuteAudio(bool bMute) override { Record(bMute ? "MuteAudio true" : "MuteAudio false"); }
    bool IsSpeakerSilenced() override { return false; }
    CCapability GetSilenceSpeakerCapability() override { return {}; }
    CCapability GetUnsilenceSpeakerCapability() override { return {}; }
    void SilenceSpeaker(bool bSilence) override { Record(bSilence ? "SilenceSpeaker true" : "SilenceSpeaker false"); }

    std::uint32_t GetCallId() override { return m_unId; }
    std::string GetServiceCallId() override { return {}; }
    std::string GetGlobalSessionId() override { return {}; }
    std::string GetDialogId() override { return {}; }
    std::string GetCallLocalReferenceId() override { return {}; }
    bool IsPickupCall() override { return false; }
    bool IsTeamButtonCall() override { return false; }
    void* GetUserData() override { return nullptr; }
    // The pointer is dropped without an entry, and GetUserData answers null even after a set.
    void SetUserData(void*) override {}
    CCapability AddCollaborationCapability() override { return {}; }
    void AddCollaborationWithCompletionHandler(void* pContext) override
    {
        Record("AddCollaboration");
        contexts.push_back(pContext);
    }
    CDateTime GetEstablishedDate() override { return {}; }
    CDateTime GetHeldDate() override { return {}; }
    CDateTime GetStartDate() override { return {}; }
    bool IsPresentationOnlyMode() override { return false; }
    etCallType GetCallType() override { return eCALL_TYPE_HTTP_MEETME; }
    bool IsAcdCall() override { return false; }
    std::int32_t GetSupervisorCallType() override { return 0; }

private:
    // Takes m_Mutex, which is not recursive, so it must not be called with the lock held.
    void Record(std::string operation)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Operations.push_back(std::move(operation));
    }

    // Fixed at construction, so GetCallId can read it without the lock.
    const std::uint32_t m_unId;
    // Mutable so that the const readers Operations and Count can lock it.
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Operations;
};

}  // namespace vantorkit::test
