/*
 * Holds the state and helpers that provider calls share: the call's record, its media channels,
 * its receive-video preferences and one slot for a queued operation. Setters fill the record, and
 * GetSessionDetails merges it into the call object's copy without losing what that object owns.
 * The far end's offers and mid-call preferences switch entries of the video channel list on and
 * off, and the reason stored with a disabled channel decides what may enable it again. A queued
 * operation takes its arguments from members, so these must be set before it starts. Events reach
 * the listeners through the Notify methods.
 */
#include "provider/interface/call/ProviderCall.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "base/Log.h"
#include "provider/interface/call/DialableAddress.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {
namespace {

// Per receive stream: 720p, four of 360p and four of 180p.
const VideoResolutionPreferences& kInitialReceiveVideoPreferences = *new VideoResolutionPreferences{
    media::eVIDEO_RESOLUTION_720P, media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_360P,
    media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_180P,
    media::eVIDEO_RESOLUTION_180P, media::eVIDEO_RESOLUTION_180P, media::eVIDEO_RESOLUTION_180P};

// Values of a channel's m_eDirectionType that limit it to one way. ApplyVideoDirection also
// handles 0, which sets no limit.
constexpr std::int32_t kDirectionTypeSend = 1;
constexpr std::int32_t kDirectionTypeReceive = 2;

// Returns the first entry with the id, or end(). The iterator is valid only until the vector grows
// or is replaced.
template <class Channel>
typename std::vector<Channel>::iterator FindChannel(std::vector<Channel>& channels, std::int32_t nChannelId)
{
    return std::find_if(channels.begin(), channels.end(),
                        [nChannelId](const Channel& entry) { return entry.m_nChannelId == nChannelId; });
}

// Appends unless an entry has the id; false when one had.
template <class Channel>
bool AddChannel(std::vector<Channel>& channels, const Channel& channel)
{
    if (FindChannel(channels, channel.m_nChannelId) != channels.end()) {
        return false;
    }
    channels.push_back(channel);
    return true;
}

// Replaces the whole entry but keeps its place in the list. The place matters for video, where
// ProcessMidCallReceiveVideoResolutionPreferences finds the receive streams by index. An unknown
// id changes nothing and returns false.
template <class Channel>
bool UpdateChannel(std::vector<Channel>& channels, const Channel& channel)
{
    const auto entry = FindChannel(channels, channel.m_nChannelId);
    if (entry == channels.end()) {
        return false;
    }
    *entry = channel;
    return true;
}

}  // namespace

// The nine initial preferences count as the current ones from the start, so until they change,
// ReceiveVideoPreferencesDiffer returns false for an equal list.
CProviderCall::CProviderCall(std::shared_ptr<ICoreFacilities> coreFacilities, std::string sProviderType, void* pContext)
    : m_currentReceiveVideoPreferences(kInitialReceiveVideoPreferences),
      m_pContext(pContext),
      m_pCoreFacilities(std::move(coreFacilities)),
      m_sProviderType(std::move(sProviderType))
{
}

CProviderCall::~CProviderCall() = default;

std::string CProviderCall::Prefix(const char* sOperation)
{
    return std::string("CProviderCall::") + sOperation + "(): ";
}

// ---- Details ----

void CProviderCall::GetSessionDetails(CCallDetails& details)
{
    // The merge works on a copy because details is both input and output: its old values are read
    // right up to the final move that overwrites it.
    CCallDetails result = m_Details;
    result.m_sRemoteAddress = GetRemoteAddress();
    result.m_sRemoteDisplayName = GetRemoteDisplayName();
    const CURI remote(result.m_sRemoteAddress);
    result.m_sRemoteNumber = IsDialableAddress(result.m_sRemoteAddress, m_sDomain, m_bExactDomainMatch)
                                 ? remote.StripSchemeAndParameters()
                                 : remote.GetUser();
    VT_LOG_DEBUG << Prefix("GetSessionDetails") << "Global session id: " << m_Details.m_sGlobalSessionId
                 << " m_sRemoteAddress = " << result.m_sRemoteAddress
                 << " m_sRemoteDisplayName = " << result.m_sRemoteDisplayName
                 << " m_sRemoteNumber = " << result.m_sRemoteNumber << " m_sANI = " << result.m_sANI;

    // Copied only into a record that has none.
    if (!details.m_sLocalDialedNumber.empty()) {
        result.m_sLocalDialedNumber = details.m_sLocalDialedNumber;
    }
    // The current time goes into the result only. m_Details keeps its invalid start time, so a
    // later call stamps the time anew until a real one is set.
    if (!m_Details.m_startTime.IsValid()) {
        result.m_startTime = CDateTime::Now();
    }
    // Here the provider's value wins and the caller's is the fallback, the reverse of the dialled
    // number above.
    if (m_Details.m_sReference.empty()) {
        result.m_sReference = details.m_sReference;
    }
    // The first text decides for all three fields, so the number and the second text never come
    // from a different source than the first.
    if (!details.m_sCarriedText14.empty()) {
        result.m_sCarriedText14 = details.m_sCarriedText14;
        result.m_nCarriedNumber2 = details.m_nCarriedNumber2;
        result.m_sCarriedText15 = details.m_sCarriedText15;
    }

    // What belongs to the record's owner (the call object) keeps its value.
    result.m_sCarriedText1 = details.m_sCarriedText1;
    // A field that is not listed before the final move takes the provider's value. A new field
    // that the call object owns must therefore be added to this list, or each refresh overwrites
    // it.
    result.m_sCarriedText2 = details.m_sCarriedText2;
    result.m_sCarriedText3 = details.m_sCarriedText3;
    result.m_sCarriedText4 = details.m_sCarriedText4;
    result.m_sCarriedText5 = details.m_sCarriedText5;
    result.m_bCarriedFlag1 = details.m_bCarriedFlag1;
    result.m_bIgnored = details.m_bIgnored;
    result.m_bMissed = details.m_bMissed;
    result.m_bAudioMuted = details.m_bAudioMuted;
    result.m_bSpeakerSilenced = details.m_bSpeakerSilenced;
    result.m_eState = details.m_eState;
    result.m_unCallId = details.m_unCallId;
    result.m_sCarriedText9 = details.m_sCarriedText9;
    result.m_sCarriedText10 = details.m_sCarriedText10;
    result.m_sCarriedText11 = details.m_sCarriedText11;
    result.m_audioDetails = details.m_audioDetails;
    result.m_videoDetails = details.m_videoDetails;
    result.m_establishedTime = details.m_establishedTime;
    result.m_carriedDate1 = details.m_carriedDate1;
    result.m_heldTime = details.m_heldTime;
    result.m_endTime = details.m_endTime;
    result.m_bAnswered = details.m_bAnswered;
    result.m_bStickyFlag = details.m_bStickyFlag;
    result.m_bVideoCapable = details.m_bVideoCapable;
    result.m_bStartHeld = details.m_bStartHeld;
    result.m_bCarriedFlag4 = details.m_bCarriedFlag4;
    result.m_carriedList = details.m_carriedList;
    result.m_sPostDialSequence = details.m_sPostDialSequence;
    result.m_sCarriedText12 = details.m_sCarriedText12;
    result.m_sTdlpURL = details.m_sTdlpURL;
    result.m_sMeetingToken = details.m_sMeetingToken;
    result.m_nAuxiliaryKind = details.m_nAuxiliaryKind;
    result.m_sAuxiliaryValue = details.m_sAuxiliaryValue;
    result.m_sContextId = details.m_sContextId;
    result.m_sCarriedText18 = details.m_sCarriedText18;
    result.m_sCarriedText19 = details.m_sCarriedText19;
    result.m_sCarriedText20 = details.m_sCarriedText20;
    result.m_sCarriedText22 = details.m_sCarriedText22;
    result.m_bIgnoredWhileRemote = details.m_bIgnoredWhileRemote;
    result.m_bConferenceSecondFlag = details.m_bConferenceSecondFlag;
    result.m_eRecordingState = details.m_eRecordingState;
    details = std::move(result);
}

// Answers at once with empty details and a null first argument, which listeners must accept. The
// context goes back unchanged so that the requester can recognise its answer.
void CProviderCall::ReadAudioDetails(void* pContext)
{
    const media::CAudioDetails empty;
    // The lambda captures locals by reference, so the notification has to finish before this
    // method returns.
    NotifyListeners([&](IProviderCallListener& listener) {
        listener.OnProviderCallAudioDetailsAvailable(nullptr, empty, pContext);
    });
}

// Answers like ReadAudioDetails, with an empty list in place of the details.
void CProviderCall::ReadVideoDetails(void* pContext)
{
    const std::vector<media::CVideoDetails> empty;
    NotifyListeners([&](IProviderCallListener& listener) {
        listener.OnProviderCallVideoDetailsAvailable(nullptr, empty, pContext);
    });
}

void CProviderCall::SetRemoteAddress(const std::string& sAddress)
{
    m_Details.m_sRemoteAddress = sAddress;
    // Cleared before the early returns, so that a new address without a sequence does not inherit
    // the one of the previous address.
    m_Details.m_sPostDialSequence.clear();
    // The address of an incoming call is kept whole, even with a comma or semicolon in its user
    // part. The direction must therefore be set before the address.
    if (m_Details.m_bIncoming) {
        return;
    }
    const std::string user = CURI(sAddress).GetUser();
    const std::size_t separator = user.find_first_of(",;");
    if (separator == std::string::npos) {
        return;
    }
    m_Details.m_sPostDialSequence = user.substr(separator);
    // The index found in the user part does not fit the full address, which may start with a
    // scheme, so the sequence is searched for again. If it does not occur there literally, the
    // address stays whole while the sequence is still kept.
    const std::size_t found = m_Details.m_sRemoteAddress.find(m_Details.m_sPostDialSequence);
    if (found != std::string::npos) {
        m_Details.m_sRemoteAddress.erase(found, m_Details.m_sPostDialSequence.size());
    }
}

// Common path of the three identifier setters; sField is the member of m_Details to change. An
// empty value never erases an identifier that is already known, it is only logged.
void CProviderCall::SetIdentifier(const char* sOperation, std::string& sField, const std::string& sValue,
                                  const char* sEmptyText, const char* sNewText)
{
    if (sValue.empty()) {
        VT_LOG_DEBUG << Prefix(sOperation) << sEmptyText;
        return;
    }
    sField = sValue;
    VT_LOG_DEBUG << Prefix(sOperation) << sNewText << sValue;
}

void CProviderCall::SetCallId(const std::string& sCallId)
{
    SetIdentifier("SetCallId", m_Details.m_sCallID, sCallId, "New call id is empty. This change is ignored.",
                  "New call id: ");
}

void CProviderCall::SetGlobalSessionId(const std::string& sGlobalSessionId)
{
    SetIdentifier("SetGlobalSessionId", m_Details.m_sGlobalSessionId, sGlobalSessionId,
                  "New global session id is empty. This change is ignored.", "New global session id: ");
}

void CProviderCall::SetDialogId(const std::string& sDialogId)
{
    SetIdentifier("SetDialogId", m_Details.m_sDialogId, sDialogId, "New dialog id is empty. This change is ignored.",
                  "Dialog id: ");
}

// An empty address is ignored without a log entry, so the last derived address stays.
void CProviderCall::SetDerivedRemoteAddress(const std::string& sAddress)
{
    if (!sAddress.empty()) {
        m_Details.m_sRemoteUserAndHost = sAddress;
    }
}

// The base only logs the call and drops the preference.
void CProviderCall::ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference&)
{
    VT_LOG_DEBUG << Prefix("ProcessMidCallVideoResolutionPreference");
}

void CProviderCall::SetWaitingForMediaResourceAvailability(bool bWait)
{
    VT_LOG_DEBUG << Prefix("SetWaitingForMediaResourceAvailability") << "wait: " << (bWait ? "true" : "false");
    m_bIsWaitingForMediaResourceAvailability = bWait;
}

// ---- Reports ----

void CProviderCall::NotifyCallStarted(const ProviderCallPtr& call)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallStarted(call); });
}

void CProviderCall::NotifyCallEstablished(const ProviderCallPtr& call)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallEstablished(call); });
}

// The failure is this method's own copy, and all listeners are handed that same one.
void CProviderCall::NotifyCallFailed(const ProviderCallPtr& call, CallFailure failure)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallFailed(call, failure); });
}

void CProviderCall::NotifyCallEnded(const ProviderCallPtr& call, etEndCallReason eReason)
{
    // Listeners must cope with a null third argument, since an end reported through here carries
    // nothing but the reason.
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallEnded(call, eReason, nullptr); });
}

// Passes the state on without storing it. A caller whose listeners may ask for the state has to
// update its own first.
void CProviderCall::NotifyCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallStateChanged(call, eState); });
}

void CProviderCall::NotifyConferenceStatusChanged(const ProviderCallPtr& call, bool bConference, bool bSecondStatus)
{
    NotifyListeners([&](IProviderCallListener& listener) {
        listener.OnProviderCallConferenceStatusChanged(call, bConference, bSecondStatus);
    });
}

void CProviderCall::NotifyProviderCallBeingDestroyed(const ProviderCallPtr& call)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallBeingDestroyed(call); });
}

// A false value is ignored, so the flag can only go from false to true. GetSessionDetails leaves
// the flag of the caller's record as it is and does not carry this one over.
void CProviderCall::SetStickyFlag(bool bValue)
{
    if (bValue) {
        m_Details.m_bStickyFlag = true;
    }
}

// ---- Video channels ----

media::CVideoChannel* CProviderCall::GetVideoChannelById(std::int32_t nChannelId)
{
    const auto entry = FindChannel(m_videoChannels, nChannelId);
    if (entry == m_videoChannels.end()) {
        VT_LOG_ERROR << Prefix("GetVideoChannelById") << "Unable to locate video channel with id = " << nChannelId;
        return nullptr;
    }
    // The pointer leads into the vector itself, so changes through it take effect on the call. It
    // must not be kept across AddVideoChannel or SetVideoChannels, which can move or replace the
    // entries.
    return &*entry;
}

void CProviderCall::SetVideoChannels(const VideoChannels& channels)
{
    // Passing the call's own list changes nothing. Any other list replaces all entries, including
    // their disabled reasons.
    if (&channels != &m_videoChannels) {
        m_videoChannels = channels;
    }
}

// Returns true for a duplicate id as well; the existing entry then stays unchanged, and
// UpdateVideoChannel is the way to replace it.
bool CProviderCall::AddVideoChannel(const media::CVideoChannel& channel)
{
    AddChannel(m_videoChannels, channel);
    return true;
}

bool CProviderCall::UpdateVideoChannel(const media::CVideoChannel& channel)
{
    return UpdateChannel(m_videoChannels, channel);
}

// An empty list gives true here and in both reason-specific tests below, so a call without video
// channels counts as disabled locally and remotely at once.
bool CProviderCall::AreAllVideoChannelsDisabled() const
{
    return std::none_of(m_videoChannels.begin(), m_videoChannels.end(),
                        [](const media::CVideoChannel& channel) { return channel.m_bNegotiatedMediaStatus; });
}

// Stricter than the test above: each channel must be off for the same local reason. With one
// channel off as not wanted and another off by the far end, both this and the remote test return
// false.
bool CProviderCall::AreAllVideoChannelsDisabledLocally() const
{
    return std::all_of(m_videoChannels.begin(), m_videoChannels.end(), [](const media::CVideoChannel& channel) {
        return !channel.m_bNegotiatedMediaStatus && channel.m_eDisabledReason == media::eCHANNEL_DISABLED_NOT_WANTED;
    });
}

// A channel turned off by receive preferences has a different reason, so a single one makes this
// false.
bool CProviderCall::AreAllVideoChannelsDisabledRemotely() const
{
    return std::all_of(m_videoChannels.begin(), m_videoChannels.end(), [](const media::CVideoChannel& channel) {
        return !channel.m_bNegotiatedMediaStatus && channel.m_eDisabledReason == media::eCHANNEL_DISABLED_REMOTE;
    });
}

// Channels that are already off are skipped to keep their reason. One that the far end disabled
// must stay marked so, or EnableLocalVideoChannelsBasedOnIncomingSDPOffer would not enable it
// again.
void CProviderCall::DisableEnabledVideoChannels()
{
    for (media::CVideoChannel& channel : m_videoChannels) {
        if (channel.m_bNegotiatedMediaStatus) {
            channel.Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
        }
    }
}

// Clears only what was negotiated; the requested directions and the enabled states stay.
void CProviderCall::ResetNegotiatedVideoDirections()
{
    for (media::CVideoChannel& channel : m_videoChannels) {
        channel.m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_NONE;
    }
}

// Counts channels whose content type is main, whether enabled or not. One main channel plus others
// of different types gives 1 and therefore false. A true result also guarantees at least two
// entries in the list, on which the preference code relies.
bool CProviderCall::IsMultiVideoStreamCall() const
{
    const auto mainChannels =
        std::count_if(m_videoChannels.begin(), m_videoChannels.end(), [](const media::CVideoChannel& channel) {
            return channel.m_eType == media::CVideoChannel::kContentMain;
        });
    if (mainChannels < 2) {
        return false;
    }
    VT_LOG_DEBUG << Prefix("IsMultiVideoStreamCall") << "Call is a multi video stream call.";
    return true;
}

// Handles only channels that the offer disables; EnableLocalVideoChannelsBasedOnIncomingSDPOffer
// handles the enabled ones. For a given offered channel, at most one of the two acts.
void CProviderCall::SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer(const media::CVideoChannel& offered)
{
    if (offered.m_bNegotiatedMediaStatus) {
        return;
    }
    constexpr const char* kOperation = "SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer";
    const auto local = FindChannel(m_videoChannels, offered.m_nChannelId);
    // A channel unknown here is logged and skipped, not added.
    if (local == m_videoChannels.end()) {
        VT_LOG_WARNING << Prefix(kOperation) << "Unable to locate video channel of id = " << offered.m_nChannelId;
        return;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "Video channel of id = " << offered.m_nChannelId
                 << " is disabled by the remote party.";
    // This reason is the mark that lets a later offer turn the channel on again.
    local->Disable(media::eCHANNEL_DISABLED_REMOTE);
    local->m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_NONE;
}

void CProviderCall::EnableLocalVideoChannelsBasedOnIncomingSDPOffer(const media::CVideoChannel& offered)
{
    if (!offered.m_bNegotiatedMediaStatus) {
        return;
    }
    const auto local = FindChannel(m_videoChannels, offered.m_nChannelId);
    // Only a channel that the far end turned off comes back with its offer. One disabled locally
    // or by receive preferences stays off, although the far end offers it as enabled.
    if (local == m_videoChannels.end() || local->m_eDisabledReason != media::eCHANNEL_DISABLED_REMOTE) {
        return;
    }
    VT_LOG_DEBUG << Prefix("EnableLocalVideoChannelsBasedOnIncomingSDPOffer") << "Video channel of id = "
                 << offered.m_nChannelId << " is enabled.";
    local->Enable();
}

// ---- Audio and content-sharing channels ----

bool CProviderCall::AddAudioChannel(const media::CChannel& channel) { return AddChannel(m_audioChannels, channel); }

// Like AddAudioChannel, returns false and leaves the list alone when the id is already present.
bool CProviderCall::AddBFCPChannel(const media::CBFCPChannel& channel) { return AddChannel(m_bfcpChannels, channel); }

bool CProviderCall::UpdateAudioChannel(const media::CChannel& channel)
{
    return UpdateChannel(m_audioChannels, channel);
}

// ---- Video preferences ----

std::string CProviderCall::PreferencesText(const char* sTitle, const VideoResolutionPreferences& preferences)
{
    // Streams are numbered from 1, which is also the index of their channel in m_videoChannels:
    // preference 0 belongs to channel 1, since channel 0 is the main one.
    std::ostringstream text;
    text << sTitle << " {\n";
    for (std::size_t i = 0; i < preferences.size(); ++i) {
        text << "\tReceive video stream[" << i + 1 << "]: " << GetVideoResolutionName(preferences[i]) << "\n";
    }
    text << "}\n";
    return text.str();
}

// Stores the request without touching the current preferences. StartQueuedOperation later reads
// this list when a preference change was queued.
void CProviderCall::SetPendingVideoPreferences(const VideoResolutionPreferences& preferences)
{
    VT_LOG_DEBUG << Prefix("SetPendingVideoPreferences");
    m_pendingReceiveVideoPreferences = preferences;
    VT_LOG_DEBUG << Prefix("SetPendingVideoPreferences")
                 << PreferencesText("Cached video preferences", m_pendingReceiveVideoPreferences);
}

// The single preference is kept apart from the per-stream list, and the current one stays
// unchanged.
void CProviderCall::SetPendingVideoPreference(const media::CVideoResolutionPreference& preference)
{
    VT_LOG_DEBUG << Prefix("SetPendingVideoPreference");
    m_ePendingVideoResolutionPreference = preference;
    VT_LOG_DEBUG << Prefix("SetPendingVideoPreference") << GetVideoResolutionName(preference);
}

// Assigns the preferences to the receive channels in order and turns the remaining ones off. With
// one main and four receive channels, three preferences configure channels 1 to 3 and disable
// channel 4; six are cut to four; an empty list disables all four. The current preferences are not
// updated here.
void CProviderCall::ProcessMidCallReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences)
{
    constexpr const char* kOperation = "ProcessMidCallReceiveVideoResolutionPreferences";
    VT_LOG_DEBUG << Prefix(kOperation);
    // Besides rejecting ordinary calls, this ensures that the list is not empty, so that size() -
    // 1 below cannot wrap around.
    if (!IsMultiVideoStreamCall()) {
        VT_LOG_DEBUG << Prefix(kOperation)
                     << ": This is not a multi video stream call.Unable to process the requested receive video "
                        "preferences.";
        return;
    }
    SetPendingVideoPreferences(preferences);
    // Taken before the loops change the channels, so it keeps their state from before this
    // request.
    m_previousVideoChannels = GetVideoChannels();
    VT_LOG_DEBUG << Prefix(kOperation)
                 << PreferencesText("Requested video preferences", m_pendingReceiveVideoPreferences);
    VT_LOG_DEBUG << Prefix(kOperation)
                 << PreferencesText("Current video preferences", m_currentReceiveVideoPreferences);

    // The channels after the main one are the receive streams.
    const std::size_t receiveChannels = m_videoChannels.size() - 1;
    // Only ever shortens the list. The surplus is dropped from the pending preferences themselves,
    // which then match the channels one to one.
    if (m_pendingReceiveVideoPreferences.size() > receiveChannels) {
        m_pendingReceiveVideoPreferences.resize(receiveChannels);
    }
    const std::size_t used = m_pendingReceiveVideoPreferences.size();
    for (std::size_t i = 0; i < used; ++i) {
        media::CVideoChannel& channel = m_videoChannels[i + 1];
        // A disabled channel is switched on to receive only, whatever the reason it was off. One
        // that is already enabled keeps its requested direction and just gets the new resolution.
        if (!channel.m_bNegotiatedMediaStatus) {
            VT_LOG_DEBUG << Prefix(kOperation) << ": Enabling receive video channel[id = " << channel.m_nChannelId
                         << "]";
            channel.m_eDisabledReason = media::eCHANNEL_DISABLED_NONE;
            channel.m_bNegotiatedMediaStatus = true;
            channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_RECVONLY;
        }
        channel.m_eConfiguredResolution = m_pendingReceiveVideoPreferences[i];
    }
    // Starts after the main channel and the channels in use: with three preferences, at index 4.
    // The reason set here keeps a later offer from enabling the channel, while a longer preference
    // list can.
    for (std::size_t i = used + 1; i < m_videoChannels.size(); ++i) {
        media::CVideoChannel& channel = m_videoChannels[i];
        VT_LOG_DEBUG << Prefix(kOperation) << ": Disabling receive video channel[id = " << channel.m_nChannelId << "]";
        channel.Disable(media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES);
    }
}

bool CProviderCall::ReceiveVideoPreferencesDiffer(const VideoResolutionPreferences& preferences) const
{
    // The sizes are compared first because std::equal with three iterators reads as many elements
    // from the second list as the first one has. Order counts: the same resolutions on different
    // streams are a difference.
    return preferences.size() != m_currentReceiveVideoPreferences.size() ||
           !std::equal(preferences.begin(), preferences.end(), m_currentReceiveVideoPreferences.begin(),
                       [](const media::CVideoResolutionPreference& a, const media::CVideoResolutionPreference& b) {
                           return a.m_eResolution == b.m_eResolution;
                       });
}

bool CProviderCall::VideoResolutionPreferenceDiffers(const media::CVideoResolutionPreference& preference) const
{
    // Compares with the current preference, not with the pending one.
    return preference.m_eResolution != m_eCurrentVideoResolutionPreference.m_eResolution;
}

// ---- Queued operation ----

void CProviderCall::StartQueuedOperationIfAny()
{
    // Keeps the usual case of an empty slot from logging the warning in StartQueuedOperation.
    if (m_eQueuedOperation != ePROVIDER_CALL_OPERATION_NONE) {
        StartQueuedOperation();
    }
}

void CProviderCall::StartQueuedOperation()
{
    constexpr const char* kOperation = "StartQueuedOperation";
    VT_LOG_DEBUG << Prefix(kOperation) << "StartQueuedOperation(): " << GetOperationName(m_eQueuedOperation);
    // The slot is emptied before the operation runs. The operation may queue another one, which
    // clearing afterwards would erase.
    const etProviderCallOperation eOperation = m_eQueuedOperation;
    m_eQueuedOperation = ePROVIDER_CALL_OPERATION_NONE;
    switch (eOperation) {
    case ePROVIDER_CALL_OPERATION_ACCEPT:
        Accept();
        break;
    case ePROVIDER_CALL_OPERATION_HOLD:
        Hold();
        break;
    case ePROVIDER_CALL_OPERATION_UNHOLD:
        Unhold();
        break;
    case ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET:
        // Main and presentation video share m_eQueuedVideoMode. The single slot holds just one of
        // the two operations, and the mode must belong to the one queued last.
        SetVideoMode(m_eQueuedVideoMode);
        break;
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES:
        SetReceiveVideoResolutionPreferences(m_pendingReceiveVideoPreferences);
        break;
    case ePROVIDER_CALL_OPERATION_PRESENTATION_VIDEO_SET:
        SetPresentationVideoMode(m_eQueuedVideoMode);
        break;
    // Reached when this is called directly with nothing queued.
    case ePROVIDER_CALL_OPERATION_NONE:
        VT_LOG_WARNING << Prefix(kOperation) << "StartQueuedOperation(): No operation queued. ";
        break;
    default:
        // The slot is already empty, so an operation without a case here, such as END, is dropped
        // and not tried again.
        VT_LOG_ERROR << Prefix(kOperation) << "StartQueuedOperation(): Unsupported operation was queued.";
        break;
    }
}

// ---- Helpers ----

char CProviderCall::GetDTMFDigitCharacter(std::int32_t nTone)
{
    static constexpr char kDigits[] = "0123456789*#ABCD";
    // The string's order is that of etCallDTMFTones: 10 gives '*' and 15 gives 'D'. eDTMF_NONE
    // (16) and other values out of range give the null character, which callers must not treat as
    // a digit.
    return nTone >= 0 && nTone < 16 ? kDigits[nTone] : '\0';
}

const char* CProviderCall::GetVideoResolutionName(std::int32_t nResolution)
{
    return media::CVideoResolutionPreference::ToString(nResolution);
}

const char* CProviderCall::GetVideoModeName(std::uint32_t unMode)
{
    // The position is the number in etVideoMode, so the order must follow it. A value of 6 or more
    // reads "none", just like mode 0.
    static constexpr std::array<const char*, 6> kNames = {"none",     "send-receive", "receive-only",
                                                          "send-only", "inactive",     "disable"};
    return unMode < kNames.size() ? kNames[unMode] : "none";
}

const char* CProviderCall::GetMediaDirectionName(std::int32_t nDirection)
{
    static constexpr std::array<const char*, 5> kNames = {"unknown", "send-only", "receive-only", "send-receive",
                                                          "inactive"};
    // The sign is tested before the cast, which would turn a negative value into a huge index.
    return nDirection >= 0 && static_cast<std::size_t>(nDirection) < kNames.size() ? kNames[nDirection] : "unknown";
}

const char* CProviderCall::GetOperationName(std::uint32_t unOperation)
{
    // Indexed by the operation's number: 6 gives "HOLD". A new operation needs its name at the
    // matching position, otherwise the log shows "UNKNOWN" or a wrong name.
    static constexpr std::array<const char*, 20> kNames = {"NONE",
                                                           "START",
                                                           "END",
                                                           "ACCEPT",
                                                           "IGNORE",
                                                           "DENY",
                                                           "HOLD",
                                                           "UNHOLD",
                                                           "SENDDIGITS",
                                                           "TRANSFER_UNATTENDED",
                                                           "TRANSFER_ATTENDED",
                                                           "MAIN_VIDEO_SET",
                                                           "VIDEO_SET_RESOLUTION_PREFERENCES",
                                                           "VIDEO_SET_RESOLUTION_PREFERENCE",
                                                           "REFRESH_ESTABLISHED",
                                                           "REFRESH_HELD",
                                                           "PRESENTATION_VIDEO_SET",
                                                           "SEND_INFO",
                                                           "BEGIN_TUNNEL",
                                                           "SIGNAL_REOFFER"};
    return unOperation < kNames.size() ? kNames[unOperation] : "UNKNOWN";
}

media::etMediaDirection CProviderCall::VideoModeToMediaDirection(std::uint32_t unMode)
{
    switch (unMode) {
    case eVIDEO_MODE_SEND_RECEIVE:
        return media::eMEDIA_DIRECTION_SENDRECV;
    case eVIDEO_MODE_RECEIVE_ONLY:
        return media::eMEDIA_DIRECTION_RECVONLY;
    case eVIDEO_MODE_SEND_ONLY:
        return media::eMEDIA_DIRECTION_SENDONLY;
    case eVIDEO_MODE_INACTIVE:
        return media::eMEDIA_DIRECTION_INACTIVE;
    // The modes none and disable and unknown values all end here, whereas inactive has a direction
    // of its own.
    default:
        return media::eMEDIA_DIRECTION_NONE;
    }
}

// Fits a wanted direction to what the channel can do and stores it as the requested one; the
// negotiated direction is not touched.
void CProviderCall::ApplyVideoDirection(media::CVideoChannel& channel, std::int32_t nDirection)
{
    switch (channel.m_eDirectionType) {
    case 0:
        channel.m_eRequestedMediaDirection = nDirection;
        break;
    case kDirectionTypeReceive: {
        // Removes the send part and keeps the result only if pure receiving is left. With the
        // numbers GetMediaDirectionName uses, send-receive is 3 & ~1 = 2, receive-only; send-only
        // is 1 & ~1 = 0 and becomes inactive. No direction at all also becomes inactive here,
        // while a channel of type 0 stores it as it is.
        const std::int32_t nReceive = nDirection & ~media::eMEDIA_DIRECTION_SENDONLY;
        channel.m_eRequestedMediaDirection =
            nReceive == media::eMEDIA_DIRECTION_RECVONLY ? nReceive : std::int32_t(media::eMEDIA_DIRECTION_INACTIVE);
        break;
    }
    case kDirectionTypeSend: {
        // The mirror case: send-receive is 3 & ~2 = 1, send-only, and receive-only becomes
        // inactive.
        const std::int32_t nSend = nDirection & ~media::eMEDIA_DIRECTION_RECVONLY;
        channel.m_eRequestedMediaDirection =
            nSend == media::eMEDIA_DIRECTION_SENDONLY ? nSend : std::int32_t(media::eMEDIA_DIRECTION_INACTIVE);
        break;
    }
    default:
        break;  // a direction type of its own: left as it is
    }
}

std::int32_t CProviderCall::ToMultiVideoStreamSupportVersion(std::int32_t nVersion)
{
    // Version 2, for example, becomes -1, which is also the record's default.
    return nVersion == 0 || nVersion == 1 ? nVersion : -1;
}

}  // namespace vantorkit
