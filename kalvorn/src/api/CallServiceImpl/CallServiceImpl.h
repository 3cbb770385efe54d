// The call service of one user, made, started, shut down and cleaned up by the
// user object. It creates outgoing calls on the host's thread: the call object
// at once, kept as pending, and the provider call through the call manager on
// the core thread; when the manager reports the provider call, the service
// attaches it to the waiting call. It keeps the user's calls, tracks the active
// one, computes the VoIP-calling and video capabilities per call type, and
// tells its listeners: the host's through the application callback queue, the
// direct ones at once. Call manager, provider-call and device events arrive on
// the core thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/CallConfigurationCapabilities.h"
#include "api/CallListener.h"
#include "api/CallService.h"
#include "api/ClientConfiguration.h"
#include "api/UserConfiguration.h"
#include "base/AppListenable.h"
#include "base/OMCollector.h"
#include "base/Suspendable.h"
#include "base/SyncLock.h"
#include "base/SystemEventsListener.h"
#include "provider/callmanager/CallManagerListener.h"
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"
#include "provider/interface/call/ProviderCallListener.h"

namespace vantorkit {

struct CCallDetails;
class CCallImpl;
class CCallManager;
class CDialingRulesImpl;
class CIdentity;
class CIncomingCallBasePushNotificationMessage;
class COperatingMeasurementsCollector;
class CPowerManagement;
class CSystemEventsProvider;
class IConfigProvider;
class ICoreFacilities;
class ICredentialProviderInternal;
class INetworkConnectivityUtils;

class CCallServiceImpl : public CAppListenable<ICallServiceListener>,
                         public ICallServiceInternal,
                         public ICallManagerListener,
                         public IEmptyProviderCallListener,
                         public ICellularCallStatusProviderListener,
                         public ICallConfigurationCapabilitiesDelegate,
                         public ISuspendable,
                         public std::enable_shared_from_this<CCallServiceImpl>,
                         public IEmptySystemEventsListener,
                         public IOperatingMeasurementsCollectorListener,
                         public IEmptyCallListener {
public:
    using Identities = std::vector<std::shared_ptr<CIdentity>>;
    using ShutdownCompletion = std::function<void()>;

    // Callback kind of the service's records in the application callback queue.
    static constexpr std::int32_t kCallbackKind = 6;

    // Own it by a shared pointer at once.
    CCallServiceImpl(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                     const std::shared_ptr<CCallManager>& callManager, const Identities& identities,
                     const CDialingRulesConfiguration& dialingRules,
                     const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
                     const std::shared_ptr<INetworkConnectivityUtils>& networkConnectivity,
                     const std::shared_ptr<CPowerManagement>& powerManagement,
                     const std::shared_ptr<IConfigProvider>& configProvider,
                     const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
                     const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
                     const std::shared_ptr<ICredentialProviderInternal>& credentialProvider);
    ~CCallServiceImpl() override;
    CCallServiceImpl(const CCallServiceImpl&) = delete;
    CCallServiceImpl& operator=(const CCallServiceImpl&) = delete;

    // ---- Life, on the core thread ----
    void Start();
    // The completion runs when the call manager has shut down, or before this returns
    // when there is no call manager. It stays stored until Cleanup.
    void Shutdown(const ShutdownCompletion& completion);
    // Drops the calls and the stored completion; called before the user lets go.
    void Cleanup();
    void Suspend() override;
    void Resume() override;

    const std::shared_ptr<CCallManager>& GetCallManager() const { return m_pCallManager; }
    const std::shared_ptr<ICredentialProviderInternal>& GetCredentialProvider() const { return m_pCredentialProvider; }

    // ---- ICallService ----
    void AddListener(ICallServiceListener* listener) override;
    void RemoveListener(ICallServiceListener* listener) override;
    std::shared_ptr<ICall> CreateCall(const CCallCreationInfo& info) override;
    std::shared_ptr<ICall> GetActiveCall() override;
    bool HasHeldCall() override;
    bool HasInitiatingCall() override;
    std::uint32_t GetCallCount() override;
    std::vector<std::shared_ptr<ICall>> GetIgnoredCalls() override;
    std::string ApplyDialingRulesForKR240(const std::string& sNumber) override;
    CCapability GetVideoCapability() override;
    CCapability GetVideoCapabilityForCallType(std::int32_t nCallType) override;
    CCapability GetVoipCallingCapability() override;
    CCapability GetVoipCallingCapabilityForCallType(std::int32_t nCallType) override;
    bool IsAutoAnswerAdministered() override;
    LineAppearances GetLineAppearances() override;
    std::set<std::string> GetEmergencyNumbers() override;
    std::list<std::string> GetEmergencyNumberList() override;
    CCapability CreateCallCapabilityForCallCreationInfo(const CCallCreationInfo& info) override;

    // ---- ICallServiceInternal ----
    // The direct listeners, one per owner.
    void AddListener(const std::weak_ptr<ICallServiceListener>& listener) override;
    void RemoveListener(const std::weak_ptr<ICallServiceListener>& listener) override;
    std::shared_ptr<ICall> GetCallById(std::uint32_t unCallId) override;
    std::shared_ptr<ICall> GetCallByCallIdOrGlobalSessionId(const std::string& sId) override;
    std::shared_ptr<ICall> GetCallForProviderCall(const std::shared_ptr<CProviderCall>& providerCall) override;
    bool HasAcceptedLocalCalls() override;
    bool HasLocalCalls() override;
    std::shared_ptr<ICall> GetCallBySessionIds(const std::string& sGlobalSessionId, const std::string& sDialogId,
                                               bool bRemote) override;
    std::string MakeDialableRemoteAddress(const std::string& sAddress) override;
    bool HasAnsweredAcdCall() override;
    void ProcessIncomingCallPushNotificationMessage(
        const std::shared_ptr<IIncomingCallPushNotificationMessage>& message,
        const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* pUserData) override;
    void ProcessIncomingBLACallPushNotificationMessage(
        const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
        const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* pUserData) override;

    // ---- For the calls, through their settings ----
    bool HasAnotherLiveCall(const ICall* askingCall) override;
    bool IsDoNotDisturbActive() override;

    // Stores the active call and tells OnCallServiceActiveCallChanged when it changed.
    void SetActiveCall(const std::shared_ptr<ICall>& call);

    // ---- Call manager events ----
    void OnCallManagerIncomingCall(const CallManagerPtr& manager, const IdentityPtr& identity,
                                   const ProviderCallPtr& call,
                                   const std::shared_ptr<CProviderConference>& conference) override;
    void OnCallManagerCallCreated(const CallManagerPtr& manager, const IdentityPtr& identity,
                                  const ProviderCallPtr& call, void* context) override;
    void OnCallManagerStartCallRequestReceived(const CallManagerPtr& manager, const IdentityPtr& identity,
                                               const ProviderCallPtr& call, etVideoMode eMode) override;
    void OnCallManagerAcceptCallRequestReceived(const CallManagerPtr& manager, const IdentityPtr& identity,
                                                const ProviderCallPtr& call, etVideoMode eMode) override;
    void OnCallManagerCallCreationFailed(const CallManagerPtr& manager, const IdentityPtr& identity,
                                         CallFailure failure, void* context) override;
    void OnCallManagerUndeliveredCall(const CallManagerPtr& manager, const IdentityPtr& identity,
                                      const ProviderCallPtr& call) override;
    void OnCallManagerCallRemoved(const CallManagerPtr& manager, const ProviderCallPtr& call) override;
    void OnCallManagerCallReplaced(const CallManagerPtr& manager, const ProviderCallPtr& replacedCall,
                                   const ProviderCallPtr& replacingCall) override;
    void OnCallManagerCallRestored(const CallManagerPtr& manager, const ProviderCallPtr& callToRestore,
                                   const ProviderCallPtr& callInUse) override;
    void OnCallManagerCallStatus(const CallManagerPtr& manager, const ProviderCallPtr& newCall,
                                 const ProviderCallPtr& transferredCall) override;
    void OnCallManagerConferenceCreated(const CallManagerPtr& manager, const ProviderCallPtr& call,
                                        const std::shared_ptr<CProviderConference>& conference) override;
    void OnCallManagerNoIncomingCallForPushNotificationMessage(
        const CallManagerPtr& manager, const IdentityPtr& identity,
        const std::shared_ptr<CBasePushNotificationMessage>& message) override;

    // The call of the given details among the attached calls: by global session id,
    // else by line appearance, else by the service's call id.
    std::shared_ptr<CCallImpl> FindCallWithMatchingCallInfo(const std::string& sCallId, std::int32_t nLineAppearanceId,
                                                            const std::string& sLineOwner,
                                                            const std::string& sGlobalSessionId,
                                                            const std::string& sDialogId);
    std::shared_ptr<CCallImpl> FindCallWithMatchingCallInfo(const std::shared_ptr<CProviderCall>& providerCall);
    std::shared_ptr<CCallImpl> FindCallByProviderCall(const std::shared_ptr<CProviderCall>& providerCall);

    // ---- Provider-call events ----
    void OnProviderCallEstablished(const ProviderCallPtr& call) override;
    void OnProviderCallHeld(const ProviderCallPtr& call) override;
    void OnProviderCallUnheld(const ProviderCallPtr& call) override;
    void OnProviderCallJoined(const ProviderCallPtr& call) override;
    void OnProviderCallEnded(const ProviderCallPtr& call, etEndCallReason eReason,
                             const std::shared_ptr<CBackgroundTaskAutoLock>& backgroundTask) override;
    void OnProviderCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState) override;
    void OnProviderCallContentSharingAvailable(const ProviderCallPtr& call,
                                                const std::shared_ptr<IProviderContentSharing>& contentSharing) override;
    void OnProviderCallContentSharingStarted(const ProviderCallPtr& call) override;
    void OnProviderCallCapabilitiesChanged(const ProviderCallPtr& call) override;

    // ---- Device events ----
    void OnCellularCallStatusChange(bool bHasCall) override;
    void OnIncomingCellularCall() override;
    void OnActiveCellularCall() override;
    void OnDisconnectedCellularCall() override;
    void OnApplicationVisibleNotificationReceived() override;
    void OnApplicationNotVisibleNotificationReceived() override;

    void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) override;

    // A call made from a push message that got no provider call leaves the service.
    void OnCallAttachmentTimerExpired(const std::shared_ptr<ICall>& call) override;

private:
    using CallSet = std::set<std::shared_ptr<CCallImpl>>;
    using ListenerEvent = std::function<void(ICallServiceListener&, const std::shared_ptr<ICallService>&)>;

    // Queues the event for the host listeners under the name, then tells the direct
    // listeners (with the lock held); the event's values are bound by value.
    void Notify(const char* sName, const ListenerEvent& event);
    // The same for the common shape: the service and one call.
    void NotifyCall(const char* sName,
                    void (ICallServiceListener::*event)(const std::shared_ptr<ICallService>&,
                                                        const std::shared_ptr<ICall>&),
                    const std::shared_ptr<ICall>& call);
    void OnCallManagerShutdownCompleted();
    bool IsOwnIdentity(const std::shared_ptr<CIdentity>& identity) const;
    void ListenTo(const std::shared_ptr<CProviderCall>& providerCall);
    void StopListeningTo(const std::shared_ptr<CProviderCall>& providerCall);
    // A copy of the attached calls, made under the lock.
    CallSet CopyCalls();
    void AddCall(const std::shared_ptr<CCallImpl>& call);
    // A new call object holding the provider call, kept among the attached calls.
    std::shared_ptr<CCallImpl> CreateNewCall(const std::shared_ptr<CProviderCall>& providerCall);
    // ---- Push messages ----
    // The first identity of provider type 1; none without one.
    std::shared_ptr<CIdentity> FindTargetIdentity() const;
    // A call object in Alerting from the message, not kept anywhere yet; none for no message.
    std::shared_ptr<CCallImpl> CreateNewCall(const std::shared_ptr<IIncomingCallPushNotificationMessage>& message);
    std::shared_ptr<CCallImpl> CreateNewCall(const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message);
    // The details both kinds of message give, for a call in Alerting.
    static CCallDetails PushCallDetails(const CIncomingCallBasePushNotificationMessage& message);
    // A call object with the details, waiting for its provider call.
    std::shared_ptr<CCallImpl> MakePushCall(const CCallDetails& details);
    // The call object's remote-number rule for the address.
    std::string DeriveRemoteNumber(const std::string& sAddress) const;
    // Push alert types 1 to 13 to the call's alert types; -1 for any other.
    static std::int32_t MapPushAlertType(std::uint32_t unType);
    // The steps both entry points share: find answers the message's call among the
    // service's, create makes a new one, post hands the message to the call manager.
    template <class Message>
    void ProcessPushMessage(const char* sOperation, const std::shared_ptr<Message>& message,
                            const PushCompletion<Message>& completion, void* pUserData,
                            const std::function<std::shared_ptr<CCallImpl>()>& find,
                            const std::function<std::shared_ptr<CCallImpl>()>& create,
                            const std::function<void(const std::shared_ptr<CIdentity>&)>& post);
    // Not kept anywhere yet; pushDetails may be null.
    std::shared_ptr<CCallImpl> MakeCall(std::int32_t nCallType, bool bApplyDialingRules,
                                        const CCallDetails* pushDetails);
    std::shared_ptr<CCallConfigurationCapabilities> MakeConfigurationCapabilities(std::int32_t nCallType);
    // Takes the pending call whose address is the context out of the pending calls.
    std::shared_ptr<CCallImpl> TakePendingCall(const void* context);

    // ---- Capabilities ----
    void UpdateVoipCallingCapabilities(bool bNotify);
    void UpdateVideoCapabilities(bool bNotify);
    // Computes the map's call types in order and tells one change when asked to.
    void UpdateCapabilities(const std::map<std::int32_t, CCapability>& capabilities,
                            bool (CCallServiceImpl::*compute)(std::int32_t), bool bNotify);
    bool ComputeVoipCallingCapability(std::int32_t nCallType);
    bool ComputeVideoCapability(std::int32_t nCallType);
    bool SetVoIPCallingCapability(std::int32_t nCallType, const CCapability& capability);
    bool SetVideoCapability(std::int32_t nCallType, const CCapability& capability);
    // The VoIP-calling preference of the call type's sub-configuration.
    std::int32_t VoipCallingPreference(std::int32_t nCallType) const;

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CCallManager> m_pCallManager;
    Identities m_identities;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    std::vector<std::shared_ptr<CCallImpl>> m_pendingCalls;
    CallSet m_calls;
    std::weak_ptr<ICall> m_pActiveCall;
    std::shared_ptr<CDialingRulesImpl> m_pDialingRules;
    // Guards the call containers, the active call, the capability maps, the line
    // appearances, the flags and the direct listeners. Lock order: this lock may be
    // held when a call's lock is taken, never the other way round (a call asks the
    // service nothing while it holds its own lock).
    CSyncLock m_lock;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivity;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<IConfigProvider> m_pConfigProvider;
    const CUserConfiguration m_userConfiguration;
    const CMediaConfiguration m_mediaConfiguration;
    bool m_bShutdownRequested = false;
    bool m_bStarted = false;
    ShutdownCompletion m_shutdownCallback;
    std::map<std::int32_t, CCapability> m_videoCapabilities;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::map<std::int32_t, CCapability> m_voipCallingCapabilities;
    LineAppearances m_lineAppearances;
    std::shared_ptr<COperatingMeasurementsCollector> m_pOperatingMeasurementsCollector;
    std::shared_ptr<ICredentialProviderInternal> m_pCredentialProvider;
};

// The user's call service, shared.
std::shared_ptr<CCallServiceImpl> MakeSharedCallServiceImpl(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<CCallManager>& callManager,
    const CCallServiceImpl::Identities& identities, const CDialingRulesConfiguration& dialingRules,
    const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
    const std::shared_ptr<INetworkConnectivityUtils>& networkConnectivity,
    const std::shared_ptr<CPowerManagement>& powerManagement, const std::shared_ptr<IConfigProvider>& configProvider,
    const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
    const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
    const std::shared_ptr<ICredentialProviderInternal>& credentialProvider);

}  // namespace vantorkit
