#include "kalvorn/VTCall.h"

#include <iterator>
#include <sstream>
#include <utility>

#include "api/Call.h"
#include "api/UserToUserInformation.h"
#include "base/Log.h"
#include "bindings/objc/internal/CallListener.h"
#include "bindings/objc/internal/VTWrapperForNativeObject.h"
#include "kalvorn/VTCapability.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTUserToUserInformation.h"
#include "kalvorn/VTVideoChannel.h"

using platform::foundation::NSError;

namespace {

// The host code of "The operation is already in progress."
constexpr std::int64_t kOperationInProgress = 3;
// "The requested operation is not supported."
constexpr std::int64_t kNotSupported = 6;

std::shared_ptr<VTCapability> Capability(const vantorkit::CCapability& capability)
{
    return VTCapability::initWithNativeCapability(&capability);
}

VTCall::Date ToDate(const vantorkit::CDateTime& time)
{
    if (!time.IsValid()) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(time.GetTime()) +
                                                 std::chrono::milliseconds(time.GetSubSeconds()));
}

std::int64_t InRange(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return value >= low && value <= high ? value : 0;
}

std::shared_ptr<vantorkit::ICall> NativeOf(const std::shared_ptr<VTCall>& call)
{
    return call ? call->nativeCall() : nullptr;
}

const char* const kStateNames[] = {"Idle",        "Initiating",   "Alerting",    "Remote alerting", "Established",
                                   "Holding",     "Held",         "Unholding",   "Video updating",  "Transferring",
                                   "Transferred", "Ignored",      "Failed",      "Ending",          "Ended",
                                   "Renegotiating", "Far-end renegotiating"};

}  // namespace

// ---- Creation ----

std::shared_ptr<VTCall> VTCall::callForNativeCall(const std::shared_ptr<vantorkit::ICall>& call)
{
    if (!call) {
        return nullptr;
    }
    return vantorkit::objc::VTWrapperForNativeObject<VTCall>(
        call.get(), std::function<std::shared_ptr<VTCall>()>([&call] { return initWithSharedPointer(call); }));
}

std::shared_ptr<VTCall> VTCall::initWithSharedPointer(std::shared_ptr<vantorkit::ICall> call)
{
    if (!call) {
        return nullptr;
    }
    std::shared_ptr<VTCall> wrapper(new VTCall());
    wrapper->m_pCall = std::move(call);
    wrapper->m_pListener = std::make_unique<vantorkit::objc::CCallListener>(wrapper);
    wrapper->m_pCall->AddListener(wrapper->m_pListener.get());
    return wrapper;
}

std::shared_ptr<VTCall> VTCall::init() { return initWithSharedPointer(nullptr); }

VTCall::~VTCall()
{
    if (m_pListener) {
        m_pCall->RemoveListener(m_pListener.get());
        m_pListener.reset();
    }
    // The native call never answered these: their handlers go with this object.
    for (void* context : m_Contexts) {
        vantorkit::objc::TakeCallContext(context);
    }
}

std::shared_ptr<VTCallDelegate> VTCall::delegate() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pDelegate.lock();
}

void VTCall::setDelegate(std::weak_ptr<VTCallDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pDelegate = std::move(delegate);
}

// ---- Pending handlers ----

bool VTCall::claim(Kind kind, VTCompletionHandler handler)
{
    std::int64_t refusal = kOperationInProgress;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_llFinishedCode != 0) {
            refusal = m_llFinishedCode;
        } else if (!m_Completions[kind]) {
            // A request without a handler blocks the next one all the same.
            m_Completions[kind] = handler ? std::move(handler) : [](std::shared_ptr<const NSError>) {};
            return true;
        }
    }
    answer(std::move(handler), refusal);
    return false;
}

bool VTCall::claimStatus(Kind kind, VTCallStatusHandler handler)
{
    std::int64_t refusal = kOperationInProgress;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_llFinishedCode != 0) {
            refusal = m_llFinishedCode;
        } else if (!m_Statuses[kind]) {
            m_Statuses[kind] = handler ? std::move(handler) : [](std::int64_t, std::shared_ptr<const NSError>) {};
            return true;
        }
    }
    answerStatus(std::move(handler), refusal);
    return false;
}

std::shared_ptr<platform::dispatch::Queue> VTCall::answerQueue() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pDelegateQueue ? m_pDelegateQueue : platform::dispatch::Queue::main();
}

void VTCall::answer(VTCompletionHandler handler, std::int64_t code) const
{
    if (handler) {
        answerQueue()->async([handler = std::move(handler), code] { handler(VTMakeError(code)); });
    }
}

void VTCall::answerStatus(VTCallStatusHandler handler, std::int64_t code) const
{
    if (handler) {
        answerQueue()->async([handler = std::move(handler), code] { handler(0, VTMakeError(code)); });
    }
}

void VTCall::setDelegateQueue(std::shared_ptr<platform::dispatch::Queue> queue)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_pDelegateQueue) {
        m_pDelegateQueue = std::move(queue);
    }
}

void VTCall::finish(std::int64_t code)
{
    std::vector<VTCompletionHandler> completions;
    std::vector<VTCallStatusHandler> statuses;
    std::set<void*> contexts;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_llFinishedCode == 0) {
            m_llFinishedCode = code;
        }
        for (VTCompletionHandler& handler : m_Completions) {
            if (handler) {
                completions.push_back(std::exchange(handler, nullptr));
            }
        }
        for (VTCallStatusHandler& handler : m_Statuses) {
            if (handler) {
                statuses.push_back(std::exchange(handler, nullptr));
            }
        }
        contexts.swap(m_Contexts);
    }
    for (VTCompletionHandler& handler : completions) {
        answer(std::move(handler), code);
    }
    for (VTCallStatusHandler& handler : statuses) {
        answerStatus(std::move(handler), code);
    }
    for (void* context : contexts) {
        if (std::unique_ptr<vantorkit::objc::CCallContext> taken = vantorkit::objc::TakeCallContext(context)) {
            answerContext(std::move(taken), code);
        }
    }
}

void VTCall::answerContext(std::unique_ptr<vantorkit::objc::CCallContext> context, std::int64_t code) const
{
    // The details requests carry no error: they hear that there are none.
    answerQueue()->async([context = std::shared_ptr<vantorkit::objc::CCallContext>(std::move(context)), code] {
        if (context->audioDetails) {
            context->audioDetails(nullptr);
        }
        if (context->videoDetails) {
            context->videoDetails({});
        }
        if (context->collaboration) {
            context->collaboration(VTMakeError(code));
        }
    });
}

std::int64_t VTCall::finishedCode() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_llFinishedCode;
}

VTCompletionHandler VTCall::completion(Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Completions[kind];
}

void VTCall::setCompletion(Kind kind, VTCompletionHandler handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Completions[kind] = std::move(handler);
}

VTCallStatusHandler VTCall::status(Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Statuses[kind];
}

void VTCall::setStatus(Kind kind, VTCallStatusHandler handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Statuses[kind] = std::move(handler);
}

VTCompletionHandler VTCall::takeCompletion(Kind kind)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::exchange(m_Completions[kind], nullptr);
}

VTCallStatusHandler VTCall::takeStatus(Kind kind)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::exchange(m_Statuses[kind], nullptr);
}

void VTCall::rememberContext(void* context)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Contexts.insert(context);
}

void VTCall::forgetContext(void* context)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Contexts.erase(context);
}

VTCompletionHandler VTCall::holdHandler() const { return completion(kHold); }
void VTCall::setHoldHandler(VTCompletionHandler handler) { setCompletion(kHold, std::move(handler)); }
VTCompletionHandler VTCall::unholdHandler() const { return completion(kUnhold); }
void VTCall::setUnholdHandler(VTCompletionHandler handler) { setCompletion(kUnhold, std::move(handler)); }
VTCallStatusHandler VTCall::joinHandler() const { return status(kJoin); }
void VTCall::setJoinHandler(VTCallStatusHandler handler) { setStatus(kJoin, std::move(handler)); }
VTCompletionHandler VTCall::denyHandler() const { return completion(kDeny); }
void VTCall::setDenyHandler(VTCompletionHandler handler) { setCompletion(kDeny, std::move(handler)); }
VTCallStatusHandler VTCall::transferHandler() const { return status(kTransfer); }
void VTCall::setTransferHandler(VTCallStatusHandler handler) { setStatus(kTransfer, std::move(handler)); }
VTCompletionHandler VTCall::setVideoModeHandler() const { return completion(kSetVideoMode); }
void VTCall::setSetVideoModeHandler(VTCompletionHandler handler) { setCompletion(kSetVideoMode, std::move(handler)); }
VTCompletionHandler VTCall::setVideoPreferenceHandler() const { return completion(kSetVideoPreference); }
void VTCall::setSetVideoPreferenceHandler(VTCompletionHandler handler)
{
    setCompletion(kSetVideoPreference, std::move(handler));
}
VTCompletionHandler VTCall::setMainVideoPreferenceHandler() const { return completion(kSetMainVideoPreference); }
void VTCall::setSetMainVideoPreferenceHandler(VTCompletionHandler handler)
{
    setCompletion(kSetMainVideoPreference, std::move(handler));
}
VTCompletionHandler VTCall::acceptVideoHandler() const { return completion(kAcceptVideo); }
void VTCall::setAcceptVideoHandler(VTCompletionHandler handler) { setCompletion(kAcceptVideo, std::move(handler)); }
VTCompletionHandler VTCall::denyVideoHandler() const { return completion(kDenyVideo); }
void VTCall::setDenyVideoHandler(VTCompletionHandler handler) { setCompletion(kDenyVideo, std::move(handler)); }
VTCompletionHandler VTCall::muteAudioHandler() const { return completion(kMuteAudio); }
void VTCall::setMuteAudioHandler(VTCompletionHandler handler) { setCompletion(kMuteAudio, std::move(handler)); }
VTCompletionHandler VTCall::silenceSpeakerHandler() const { return completion(kSilenceSpeaker); }
void VTCall::setSilenceSpeakerHandler(VTCompletionHandler handler)
{
    setCompletion(kSilenceSpeaker, std::move(handler));
}

// ---- Requests ----

void VTCall::start() { m_pCall->Start(); }
void VTCall::end() { m_pCall->End(); }
void VTCall::accept() { m_pCall->Accept(); }
void VTCall::ignore() { m_pCall->Ignore(); }

void VTCall::sendDigit(std::int64_t digit)
{
    if (digit < VTDTMFKeyZero || digit > VTDTMFKeyD) {
        VT_LOG_ERROR << "VTCall::sendDigit() " << digit << " is not a DTMF key (0 to 15): not sent";
        return;
    }
    m_pCall->SendDigits({static_cast<vantorkit::etCallDTMFTones>(static_cast<std::int32_t>(digit))});
}

void VTCall::addRemoteAddressDigit(std::uint64_t digit)
{
    m_pCall->AddRemoteAddressDigit(static_cast<vantorkit::etCallAddressDigit>(AddressDigitForVTAddressDigit(digit)));
}

void VTCall::setRemoteAddress(const std::optional<std::string>& remoteAddress)
{
    m_pCall->SetRemoteAddress(remoteAddress.value_or(std::string()));
}

void VTCall::setSubject(const std::optional<std::string>& subject)
{
    m_pCall->SetSubject(subject.value_or(std::string()));
}

void VTCall::holdWithCompletionHandler(VTCompletionHandler handler)
{
    if (claim(kHold, std::move(handler))) {
        m_pCall->Hold();
    }
}

void VTCall::unholdWithCompletionHandler(VTCompletionHandler handler)
{
    if (claim(kUnhold, std::move(handler))) {
        m_pCall->Unhold();
    }
}

void VTCall::joinWithStatusHandler(VTCallStatusHandler handler)
{
    if (claimStatus(kJoin, std::move(handler))) {
        m_pCall->Join();
    }
}

void VTCall::denyWithCompletionHandler(VTCompletionHandler handler)
{
    if (claim(kDeny, std::move(handler))) {
        m_pCall->Deny();
    }
}

void VTCall::denyWithReason(std::int64_t reason, VTCompletionHandler handler)
{
    static constexpr std::int32_t kCodes[] = {403, 480, 486, 603};
    const std::int32_t code = reason >= 0 && reason < 4 ? kCodes[reason] : 480;
    if (claim(kDeny, std::move(handler))) {
        m_pCall->Deny(static_cast<vantorkit::etCallDenialReason>(code));
    }
}

void VTCall::transferToRemoteAddress(const std::optional<std::string>& remoteAddress, bool applyingDialingRules,
                                     VTCallStatusHandler handler)
{
    if (claimStatus(kTransfer, std::move(handler))) {
        m_pCall->UnattendedTransfer(remoteAddress.value_or(std::string()), applyingDialingRules);
    }
}

void VTCall::transferToRemoteAddress(const std::optional<std::string>& remoteAddress, VTCallStatusHandler handler)
{
    transferToRemoteAddress(remoteAddress, true, std::move(handler));
}

void VTCall::transferToCall(const std::shared_ptr<VTCall>& call, VTCallStatusHandler handler)
{
    if (claimStatus(kTransfer, std::move(handler))) {
        m_pCall->AttendedTransfer(NativeOf(call));
    }
}

void VTCall::transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                                 bool applyingDialingRules, VTCallStatusHandler handler)
{
    if (claimStatus(kTransfer, std::move(handler))) {
        m_pCall->UnattendedTransferToVoicemail(remoteAddress.value_or(std::string()), applyingDialingRules);
    }
}

void VTCall::transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                                 VTCallStatusHandler handler)
{
    transferToVoicemailForRemoteAddress(remoteAddress, true, std::move(handler));
}

void VTCall::muteAudio(bool mute, VTCompletionHandler handler)
{
    if (claim(kMuteAudio, std::move(handler))) {
        m_pCall->MuteAudio(mute);
    }
}

void VTCall::silenceSpeaker(bool silence, VTCompletionHandler handler)
{
    if (claim(kSilenceSpeaker, std::move(handler))) {
        m_pCall->SilenceSpeaker(silence);
    }
}

void VTCall::setVideoMode(std::int64_t videoMode, VTCompletionHandler handler)
{
    if (claim(kSetVideoMode, std::move(handler))) {
        m_pCall->SetVideoMode(static_cast<vantorkit::etVideoMode>(VideoModeForVTVideoMode(videoMode)));
    }
}

void VTCall::acceptVideo(std::int64_t videoMode, VTCompletionHandler handler)
{
    if (claim(kAcceptVideo, std::move(handler))) {
        m_pCall->AcceptVideo(static_cast<vantorkit::etVideoMode>(VideoModeForVTVideoMode(videoMode)));
    }
}

void VTCall::denyVideoWithCompletionHandler(VTCompletionHandler handler)
{
    if (claim(kDenyVideo, std::move(handler))) {
        m_pCall->DenyVideoWithCompletionHandler();
    }
}

void VTCall::setReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences,
                                                  VTCompletionHandler handler)
{
    if (claim(kSetVideoPreference, std::move(handler))) {
        m_pCall->SetReceiveVideoResolutionPreferences(
            vantorkit::ICall::VideoResolutionPreferences(preferences.begin(), preferences.end()));
    }
}

void VTCall::setReceiveVideoResolutionPreferencesForMultiVideoStreaming(const std::vector<std::int32_t>& preferences,
                                                                        VTCompletionHandler handler)
{
    setReceiveVideoResolutionPreferences(preferences, std::move(handler));
}

void VTCall::setVideoResolutionPreferenceForMainVideoStreaming(std::int32_t preference, VTCompletionHandler handler)
{
    if (claim(kSetMainVideoPreference, std::move(handler))) {
        m_pCall->SetVideoResolutionPreference(vantorkit::media::CVideoResolutionPreference(preference));
    }
}

void VTCall::readAudioDetailsWithCompletionHandler(VTAudioDetailsCompletionHandler handler)
{
    if (!handler) {
        return;
    }
    auto context = std::make_unique<vantorkit::objc::CCallContext>();
    context->audioDetails = std::move(handler);
    if (const std::int64_t finished = finishedCode()) {
        answerContext(std::move(context), finished);
        return;
    }
    void* kept = vantorkit::objc::KeepCallContext(std::move(context));
    rememberContext(kept);
    m_pCall->ReadAudioDetailsWithCompletionHandler(kept);
}

void VTCall::readVideoDetailsWithCompletionHandler(VTVideoDetailsCompletionHandler handler)
{
    if (!handler) {
        return;
    }
    auto context = std::make_unique<vantorkit::objc::CCallContext>();
    context->videoDetails = std::move(handler);
    if (const std::int64_t finished = finishedCode()) {
        answerContext(std::move(context), finished);
        return;
    }
    void* kept = vantorkit::objc::KeepCallContext(std::move(context));
    rememberContext(kept);
    m_pCall->ReadVideoDetailsWithCompletionHandler(kept);
}

void VTCall::addCollaborationWithCompletionHandler(VTCompletionHandler handler)
{
    // The native call takes no collaboration and never answers: the handler hears so at once.
    const std::int64_t finished = finishedCode();
    answer(std::move(handler), finished != 0 ? finished : kNotSupported);
}

// ---- Capabilities ----

std::shared_ptr<VTCapability> VTCall::holdCapability() const { return Capability(m_pCall->GetHoldCapability()); }
std::shared_ptr<VTCapability> VTCall::unholdCapability() const { return Capability(m_pCall->GetUnholdCapability()); }
std::shared_ptr<VTCapability> VTCall::joinCapability() const { return Capability(m_pCall->JoinCapability()); }
std::shared_ptr<VTCapability> VTCall::transferCapability() const
{
    return Capability(m_pCall->GetTransferCapability());
}
std::shared_ptr<VTCapability> VTCall::transferToCallCapability(const std::shared_ptr<VTCall>& call) const
{
    return Capability(m_pCall->GetTransferToCallCapability(NativeOf(call)));
}
std::shared_ptr<VTCapability> VTCall::transferToVoicemailCapability() const
{
    return Capability(m_pCall->GetTransferToVoicemailCapability());
}
std::shared_ptr<VTCapability> VTCall::sendDigitCapability() const
{
    return Capability(m_pCall->GetSendDigitCapability());
}
std::shared_ptr<VTCapability> VTCall::muteCapability() const { return Capability(m_pCall->GetMuteCapability()); }
std::shared_ptr<VTCapability> VTCall::unmuteCapability() const { return Capability(m_pCall->GetUnmuteCapability()); }
std::shared_ptr<VTCapability> VTCall::silenceSpeakerCapability() const
{
    return Capability(m_pCall->GetSilenceSpeakerCapability());
}
std::shared_ptr<VTCapability> VTCall::unsilenceSpeakerCapability() const
{
    return Capability(m_pCall->GetUnsilenceSpeakerCapability());
}
std::shared_ptr<VTCapability> VTCall::updateVideoModeCapability() const
{
    return Capability(m_pCall->GetUpdateVideoModeCapability());
}
std::shared_ptr<VTCapability> VTCall::addCollaborationCapability() const
{
    return Capability(m_pCall->AddCollaborationCapability());
}

// ---- Read from the native call ----

std::int64_t VTCall::callId() const { return static_cast<std::int64_t>(m_pCall->GetCallId()); }
std::int64_t VTCall::callType() const { return mapCallType(m_pCall->GetCallType()); }
VTCallState VTCall::state() const { return mapCallState(m_pCall->GetState()); }
std::string VTCall::remoteAddress() const { return m_pCall->GetRemoteAddress(); }
std::string VTCall::remoteDisplayName() const { return m_pCall->GetRemoteDisplayName(); }
std::string VTCall::remoteNumber() const { return m_pCall->GetRemoteNumber(); }
std::string VTCall::vectorDirectoryNumberName() const { return m_pCall->GetVectorDirectoryNumberName(); }
std::string VTCall::remoteDialedNumber() const { return m_pCall->GetRemoteDialedNumber(); }
std::string VTCall::lineAppearanceOwnerAddress() const { return m_pCall->GetLineAppearanceOwnerAddress(); }
std::string VTCall::lineAppearanceOwnerDisplayName() const { return m_pCall->GetLineAppearanceOwnerDisplayName(); }
std::string VTCall::subject() const { return m_pCall->GetSubject(); }
std::string VTCall::callerInformation() const { return m_pCall->GetCallerInformation(); }
std::uint64_t VTCall::lineAppearanceId() const
{
    return static_cast<std::uint32_t>(m_pCall->GetLineAppearanceId());
}
std::uint64_t VTCall::abbreviatedDelayedRingCycles() const
{
    return static_cast<std::uint32_t>(m_pCall->GetAbbreviatedDelayedRingCycles());
}
std::int64_t VTCall::alertType() const { return mapAlertType(m_pCall->GetAlertType()); }
std::int64_t VTCall::lineAppearanceRingType() const { return mapRingType(m_pCall->GetLineAppearanceRingType()); }
std::int64_t VTCall::precedenceLevel() const { return mapPrecedenceLevel(m_pCall->GetPrecedenceLevel()); }
std::int64_t VTCall::preemptionReason() const { return mapPreemptionReason(m_pCall->GetPreemptionReason()); }
std::int64_t VTCall::supervisorCallType() const { return mapSupervisorCallType(m_pCall->GetSupervisorCallType()); }
std::int64_t VTCall::incomingVideoStatus() const { return mapIncomingVideoStatus(m_pCall->GetIncomingVideoStatus()); }
std::int64_t VTCall::videoMode() const { return VTVideoModeForVideoMode(m_pCall->GetVideoMode()); }
std::int64_t VTCall::allowedVideoDirection() const
{
    return mapVTAllowedVideoDirectionForAllowedVideoDirection(m_pCall->GetAllowedVideoDirection());
}
bool VTCall::isPresentationOnlyMode() const { return m_pCall->IsPresentationOnlyMode(); }
bool VTCall::isPickupCall() const { return m_pCall->IsPickupCall(); }
bool VTCall::isTeamButtonCall() const { return m_pCall->IsTeamButtonCall(); }
bool VTCall::isConference() const { return m_pCall->IsConference(); }
bool VTCall::isIncoming() const { return m_pCall->IsIncoming(); }
bool VTCall::canAutoAnswer() const { return m_pCall->CanAutoAnswer(); }
bool VTCall::isAutoAnswerEnabled() const { return m_pCall->IsAutoAnswerEnabled(); }
bool VTCall::isServiceObserving() const { return m_pCall->IsServiceObserving(); }
bool VTCall::isRonaOrRoofRedirection() const { return m_pCall->IsRonaOrRoofRedirection(); }
bool VTCall::isCallerIdentityPrivate() const { return m_pCall->IsCallerIdentityPrivate(); }
bool VTCall::isRemote() const { return m_pCall->IsRemote(); }
bool VTCall::isServiceAvailable() const { return m_pCall->IsServiceAvailable(); }
bool VTCall::isAnswered() const { return m_pCall->IsAnswered(); }
bool VTCall::isMissed() const { return m_pCall->IsMissed(); }
bool VTCall::isAcdCall() const { return m_pCall->IsAcdCall(); }
bool VTCall::isIgnored() const { return m_pCall->IsIgnored(); }
bool VTCall::isAudioMuted() const { return m_pCall->IsAudioMuted(); }
bool VTCall::isSpeakerSilenced() const { return m_pCall->IsSpeakerSilenced(); }
bool VTCall::videoActive() const { return m_pCall->GetVideoActive(); }
VTCall::Date VTCall::establishedDate() const { return ToDate(m_pCall->GetEstablishedDate()); }
VTCall::Date VTCall::heldDate() const { return ToDate(m_pCall->GetHeldDate()); }

std::shared_ptr<VTUserToUserInformation> VTCall::userToUserInformation() const
{
    // The native call has the whole information as text; an empty text is none.
    std::string text = m_pCall->GetUserToUserInformation();
    if (text.empty()) {
        return nullptr;
    }
    auto information = std::make_shared<vantorkit::CUserToUserInformation>();
    information->m_sFullUserToUserInformation = std::move(text);
    return VTUserToUserInformation::initWithUserToUserInformation(information);
}

// ---- Cached values ----

std::map<std::string, std::string> VTCall::extraProperties()
{
    std::lock_guard<std::recursive_mutex> lock(m_ObjectLock);
    if (!m_ExtraProperties) {
        m_ExtraProperties = m_pCall->GetExtraProperties();
    }
    return *m_ExtraProperties;
}

void VTCall::setExtraProperties(std::map<std::string, std::string> properties)
{
    std::lock_guard<std::recursive_mutex> lock(m_ObjectLock);
    m_ExtraProperties = std::move(properties);
}

std::vector<std::shared_ptr<VTVideoChannel>> VTCall::videoChannels() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_VideoChannels;
}

void VTCall::updateVideoChannels(const std::vector<std::shared_ptr<VTVideoChannel>>& channels)
{
    std::vector<std::shared_ptr<VTVideoChannel>> copies;
    copies.reserve(channels.size());
    for (const std::shared_ptr<VTVideoChannel>& channel : channels) {
        copies.push_back(channel ? channel->copyWithZone() : nullptr);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_VideoChannels = std::move(copies);
}

// ---- Description ----

std::string VTCall::stringForCallState(std::int64_t state)
{
    return state >= 0 && state < static_cast<std::int64_t>(std::size(kStateNames)) ? kStateNames[state] : "Unknown";
}

std::string VTCall::description() const
{
    std::ostringstream text;
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    text << "Call " << static_cast<std::uint64_t>(callId()) << " (" << stringForCallState(state()) << ")"
         << " CanAutoAnswer <" << flag(canAutoAnswer()) << ">"
         << " IsAutoAnswerEnabled <" << flag(isAutoAnswerEnabled()) << ">"
         << " IsServiceObserving <" << flag(isServiceObserving()) << ">"
         << " IsRonaOrRoofRedirection <" << flag(isRonaOrRoofRedirection()) << ">";
    const std::string address = remoteAddress();
    const std::string displayName = remoteDisplayName();
    if (!address.empty() || !displayName.empty()) {
        text << ":";
    }
    if (!displayName.empty()) {
        text << " " << displayName;
    }
    for (const std::string& part : {address, vectorDirectoryNumberName(), remoteDialedNumber()}) {
        if (!part.empty()) {
            text << " <" << part << ">";
        }
    }
    static const char* const kSupervisorTypes[] = {"None", "ConsultSupervisor", "CallSupervisor"};
    text << " supervisorCallType <" << kSupervisorTypes[supervisorCallType()] << ">";
    return text.str();
}

// ---- Maps ----

std::int64_t VTCall::mapCallType(std::int32_t callType) { return InRange(callType, 0, 2); }

VTCallState VTCall::mapCallState(std::uint32_t state)
{
    switch (state) {
    case vantorkit::eCALL_STATE_REMOTE_ALERTING:
        return VTCallStateRemoteAlerting;
    case vantorkit::eCALL_STATE_ALERTING:
        return VTCallStateAlerting;
    default:
        return static_cast<VTCallState>(state);
    }
}

std::int64_t VTCall::mapAlertType(std::int32_t alertType)
{
    return alertType >= 0 && alertType <= 14 ? alertType + 1 : 0;
}

std::int64_t VTCall::mapRingType(std::int32_t ringType) { return InRange(ringType, 1, 9); }
std::int64_t VTCall::mapTransferStatus(std::int32_t status) { return InRange(status, 1, 5); }
std::int64_t VTCall::mapJoinStatus(std::int32_t status) { return InRange(status, 1, 2); }
std::int64_t VTCall::mapCallEndReason(std::int32_t reason) { return InRange(reason, 1, 3); }
std::int64_t VTCall::VTVideoModeForVideoMode(std::uint32_t videoMode) { return InRange(videoMode, 1, 5); }

std::uint32_t VTCall::VideoModeForVTVideoMode(std::int64_t videoMode)
{
    return static_cast<std::uint32_t>(InRange(videoMode, 1, 5));
}

std::int64_t VTCall::mapVTAllowedVideoDirectionForAllowedVideoDirection(std::int32_t direction)
{
    return direction >= 0 && direction <= 2 ? direction + 1 : 0;
}

std::int32_t VTCall::AddressDigitForVTAddressDigit(std::uint64_t digit)
{
    return digit <= 12 ? static_cast<std::int32_t>(digit) : 13;
}

std::int64_t VTCall::mapPrecedenceLevel(std::int32_t level)
{
    static constexpr std::int64_t kLevels[] = {0, 1, 1, 2, 1, 3, 1, 4, 1, 5};
    return level >= -1 && level <= 8 ? kLevels[level + 1] : 1;
}

std::int64_t VTCall::mapPreemptionReason(std::int32_t reason)
{
    return reason >= -1 && reason <= 4 ? reason + 1 : 1;
}

std::int64_t VTCall::mapSupervisorCallType(std::int32_t type)
{
    return type == 0 ? 1 : type == 1 ? 2 : 0;
}

std::int64_t VTCall::mapVTCallRecordingStateForCallRecordingState(std::int32_t state) { return InRange(state, 1, 2); }

std::int64_t VTCall::mapVTVerificationStatusForVerificationStatus(std::int32_t status)
{
    return InRange(status, 1, 3);
}

std::int64_t VTCall::mapIncomingVideoStatus(std::int32_t status)
{
    return status == 0 ? 1 : status == 1 ? 0 : 2;
}
