// The details of a call, a plain record copied by value: the provider call keeps
// one, the call object a copy of it (CProviderCall::GetSessionDetails says which
// fields the copy keeps). Fields named "Carried" are copied with the record, but
// nothing here depends on their values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "platform/pellumar/MediaDetails.h"
#include "provider/interface/call/CallTypes.h"

namespace vantorkit {

struct CCallDetails {
    std::string m_sRemoteAddress;
    std::string m_sRemoteDisplayName;
    // Derived from the remote address by GetSessionDetails.
    std::string m_sRemoteNumber;
    std::string m_sANI;
    // The number as the local user dialled it.
    std::string m_sLocalDialedNumber;
    std::string m_sCarriedText1;
    std::string m_sCarriedText2;
    std::string m_sCarriedText3;
    std::string m_sCarriedText4;
    // The provider's call identifier.
    std::string m_sCallID;
    std::string m_sCarriedText5;
    std::string m_sGlobalSessionId;
    std::string m_sDialogId;
    // The remote address as the call object derives it (SetDerivedRemoteAddress).
    std::string m_sRemoteUserAndHost;
    // Shown as the remote address of a call that ends without a remote number.
    std::string m_sSecondaryRemoteNumber;
    std::string m_sCarriedText7;
    std::string m_sCarriedText8;
    std::int32_t m_nLineAppearanceId = 0;
    std::string m_sLineAppearanceOwnerAddress;
    std::string m_sLineAppearanceOwnerDisplayName;
    std::string m_sSubject;
    std::map<std::string, std::string> m_extraProperties;
    bool m_bIncoming = false;
    bool m_bAutoAnswer = false;
    bool m_bCarriedFlag1 = false;
    bool m_bCarriedFlag2 = false;
    bool m_bIgnored = false;
    bool m_bConference = false;
    // On another device of the user.
    bool m_bRemote = false;
    bool m_bMissed = false;
    bool m_bCallerIdentityPrivate = false;
    // The far end's answer so far was a provisional one with early media.
    bool m_bEarlyMedia = false;
    bool m_bAudioMuted = false;
    bool m_bSpeakerSilenced = false;
    bool m_bServiceAvailable = true;
    bool m_bHeldRemotely = false;
    // The provider call runs an operation of its own.
    bool m_bInternalOperationInProgress = false;
    std::int32_t m_eAlertType = -1;
    std::int32_t m_nAlertDelay = 0;
    // The call object's state and number, kept in its copy.
    etCallState m_eState = eCALL_STATE_IDLE;
    std::uint32_t m_unCallId = 0;
    std::string m_sCarriedText9;
    std::string m_sCarriedText10;
    std::string m_sCarriedText11;
    media::CAudioDetails m_audioDetails;
    std::vector<media::CVideoDetails> m_videoDetails;
    CDateTime m_establishedTime;
    CDateTime m_carriedDate1;
    CDateTime m_heldTime;
    bool m_bAnswered = false;
    CDateTime m_startTime;
    CDateTime m_endTime;
    // Set once, never cleared.
    bool m_bStickyFlag = false;
    bool m_bVideoCapable = true;
    // The call's start goes on while the session is aborted.
    bool m_bStartHeld = false;
    bool m_bCarriedFlag4 = false;
    bool m_bCarriedFlag5 = false;
    etVideoMode m_eVideoMode = eVIDEO_MODE_NONE;
    std::vector<std::uint32_t> m_carriedList;
    // The far end's multi-stream video version: 0, 1, or -1 for any other.
    std::int32_t m_nMultiVideoStreamSupportVersion = -1;
    // The receive resolutions a multi-stream conference offers; nothing fills it in this edition.
    std::vector<media::etVideoResolution> m_maxSupportedVideoResolutions;
    bool m_bCarriedFlag6 = false;
    // The remote address's user part from its first ',' or ';' on.
    std::string m_sPostDialSequence;
    bool m_bCarriedFlag7 = false;
    bool m_bPickupCall = false;
    bool m_bTeamButtonCall = false;
    bool m_bCarriedFlag8 = false;
    std::int32_t m_nCarriedNumber1 = 0;
    std::int32_t m_nAbbreviatedDelayedRingCycles = 0;
    std::string m_sConferenceId;
    std::string m_sConferencePasscode;
    std::string m_sPortalToken;
    std::string m_sCarriedText12;
    std::string m_sTdlpURL;
    std::int32_t m_eCallType = 0;
    bool m_bPresentationOnlyMode = false;
    bool m_bCarriedFlag9 = false;
    std::int32_t m_ePrecedenceLevel = -1;
    std::int32_t m_ePreemptionReason = -1;
    std::string m_sMeetingToken;
    std::string m_sMeetMeUserName;
    std::string m_sPortalURL;
    // Not copied by GetSessionDetails; read through GetAuxiliaryInfo.
    std::int32_t m_nAuxiliaryKind = 0;
    std::string m_sAuxiliaryValue;
    bool m_bCarriedFlag10 = false;
    std::string m_sContextId;
    bool m_bCarriedFlag11 = false;
    // Copied from a matching existing call into a new one.
    std::string m_sReference;
    std::string m_sCarriedText13;
    bool m_bCarriedFlag12 = false;
    // Copied as a group, and only into a record whose first text of the group is empty.
    std::string m_sCarriedText14;
    std::int32_t m_nCarriedNumber2 = 5;
    std::string m_sCarriedText15;
    // A text with the flag stored with it.
    std::string m_sCarriedText16;
    bool m_bCarriedFlag13 = false;
    // A team-button call's number, shown instead of the remote number when that
    // one is empty or is the match number.
    std::string m_sAlternateRemoteNumber;
    std::int32_t m_nCarriedNumber3 = -1;
    std::string m_sCarriedText18;
    std::string m_sCarriedText19;
    std::int32_t m_nCarriedNumber4 = -1;
    std::string m_sCarriedText20;
    bool m_bCarriedFlag14 = false;
    std::int32_t m_nCarriedNumber5 = 0;
    // The call is controlled from, or runs on, another of the user's devices.
    bool m_bSharedControl = false;
    bool m_bOtherPhoneMode = false;
    std::int32_t m_nCarriedNumber6 = 0;
    std::string m_sAlternateMatchNumber;
    std::string m_sCarriedText22;
    // The call object's own, kept by GetSessionDetails: the provider call reports
    // them only through its events.
    bool m_bIgnoredWhileRemote = false;
    bool m_bConferenceSecondFlag = false;
    etCallRecordingState m_eRecordingState = eCALL_RECORDING_NONE;
};

}  // namespace vantorkit
