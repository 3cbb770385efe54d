/*
 * Holds the settings of a call to be created and turns them into the native creation record. Each
 * factory starts from init(), so a setting it is not given keeps its Impl default, and the setters
 * can still change it afterwards. Values are stored as they come, without checks. Narrowing the
 * line id, emptying nil texts and replacing unknown call types happen only in
 * nativeCallCreationInfo, which VTCallService runs when it creates a call from an info or asks for
 * the capability to do so.
 */
#include "bindings/objc/VTCallCreationInfoImpl.h"

#include "api/CallCreationInfo.h"

VTCallCreationInfo::VTCallCreationInfo() : m_pImpl(std::make_unique<Impl>()) {}
// Defaulted here rather than in the class, because destroying the owned Impl needs its complete
// type, which only the Impl header gives.
VTCallCreationInfo::~VTCallCreationInfo() = default;

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::init()
{
    return std::shared_ptr<VTCallCreationInfo>(new VTCallCreationInfo());
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithLineAppearanceId(std::int64_t lineAppearanceId,
                                                                                 Text lineAppearanceOwner)
{
    // The call type is left at its default, VTCallTypeDefaultRegisteredService, as are the dialing
    // rules, which start switched on.
    std::shared_ptr<VTCallCreationInfo> info = init();
    // Kept in full 64 bits; only the native record gets the shortened value.
    info->m_pImpl->m_nLineAppearanceId = lineAppearanceId;
    info->m_pImpl->m_sLineAppearanceOwner = std::move(lineAppearanceOwner);
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithConferenceId(Text conferenceId,
                                                                             Text conferencePasscode,
                                                                             Text portalToken)
{
    // Conference data alone does not change the call type: it stays at the default until
    // setCallType or initMeetMeCallWithConferenceId sets another.
    std::shared_ptr<VTCallCreationInfo> info = init();
    Impl& impl = *info->m_pImpl;
    impl.m_sConferenceId = std::move(conferenceId);
    impl.m_sConferencePasscode = std::move(conferencePasscode);
    impl.m_sPortalToken = std::move(portalToken);
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initMeetMeCallWithConferenceId(
    Text conferenceId, Text conferencePasscode, Text portalToken, URL tdlpURL, URL serviceGatewayURL, URL portalURL,
    Text meetMeUserName, Text remoteAddress, bool presentationOnlyMode)
{
    // The three conference values go through the plain conference factory, so both kinds of
    // conference info store them the same way. They are moved on and must not be read again below.
    std::shared_ptr<VTCallCreationInfo> info =
        initWithConferenceId(std::move(conferenceId), std::move(conferencePasscode), std::move(portalToken));
    Impl& impl = *info->m_pImpl;
    impl.m_sTdlpURL = std::move(tdlpURL);
    impl.m_sServiceGatewayURL = std::move(serviceGatewayURL);
    impl.m_sPortalURL = std::move(portalURL);
    impl.m_sMeetmeUserName = std::move(meetMeUserName);
    impl.m_sRemoteAddress = std::move(remoteAddress);
    impl.m_bPresentationOnlyMode = presentationOnlyMode;
    // Set here because nothing derives the call type from the other fields. Without it the info
    // would carry all the meet-me data and still convert as a default registered call.
    impl.m_eCallType = VTCallTypeHTTPMeetMe;
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithAuthorizationToken(Text authorizationToken,
                                                                                   URL serviceGatewayURL,
                                                                                   Text contextId, Text remoteAddress)
{
    std::shared_ptr<VTCallCreationInfo> info = init();
    Impl& impl = *info->m_pImpl;
    impl.m_sAuthorizationToken = std::move(authorizationToken);
    impl.m_sServiceGatewayURL = std::move(serviceGatewayURL);
    impl.m_sContextId = std::move(contextId);
    impl.m_sRemoteAddress = std::move(remoteAddress);
    // The authorization token does not select the guest type by itself; this assignment does. A
    // caller that builds the same info with init() and the setters has to call setCallType too.
    impl.m_eCallType = VTCallTypeHTTPGuestWithAuthorizationToken;
    return info;
}

std::int32_t VTCallCreationInfo::Impl::mapCallType(std::int64_t callType)
{
    // The test is made on the 64-bit value, before narrowing. So 4294967297, whose low 32 bits are
    // 1, gives 0 and not 1; 3 and -1 give 0 as well. VTCallService uses the same mapping for its
    // capability queries by call type.
    return callType == 1 || callType == 2 ? static_cast<std::int32_t>(callType) : 0;
}

// Takes a snapshot: the texts are copied, so the object stays unchanged and can be converted
// again, and a later setter call does not reach a record already made. A field added to Impl has
// to be copied here as well, or the native side never sees it.
vantorkit::CCallCreationInfo VTCallCreationInfo::Impl::nativeCallCreationInfo(const VTCallCreationInfo& object)
{
    const Impl& impl = *object.m_pImpl;
    // Serves the URLs too. After this step a nil text and an empty one can no longer be told
    // apart.
    const auto text = [](const Text& value) { return value.value_or(std::string()); };
    vantorkit::CCallCreationInfo info;
    // Going through the unsigned type keeps the low 32 bits: 4294967301 becomes 5, and -1 stays
    // -1. Ids that differ only in the upper half end up equal in the record.
    info.lineAppearanceId = static_cast<std::int32_t>(static_cast<std::uint32_t>(impl.m_nLineAppearanceId));
    info.lineAppearanceOwner = text(impl.m_sLineAppearanceOwner);
    info.conferenceId = text(impl.m_sConferenceId);
    info.conferencePasscode = text(impl.m_sConferencePasscode);
    info.portalToken = text(impl.m_sPortalToken);
    info.serviceGatewayURL = text(impl.m_sServiceGatewayURL);
    info.portalURL = text(impl.m_sPortalURL);
    info.tdlpURL = text(impl.m_sTdlpURL);
    info.remoteAddress = text(impl.m_sRemoteAddress);
    info.applyDialingRules = impl.m_bApplyDialingRules;
    info.presentationOnlyMode = impl.m_bPresentationOnlyMode;
    info.offHookDialingEnabled = impl.m_bOffHookDialingEnabled;
    info.callType = static_cast<vantorkit::etCallType>(mapCallType(impl.m_eCallType));
    info.meetmeUserName = text(impl.m_sMeetmeUserName);
    info.contextId = text(impl.m_sContextId);
    info.authorizationToken = text(impl.m_sAuthorizationToken);
    return info;
}

std::int64_t VTCallCreationInfo::lineAppearanceId() const { return m_pImpl->m_nLineAppearanceId; }
void VTCallCreationInfo::setLineAppearanceId(std::int64_t value) { m_pImpl->m_nLineAppearanceId = value; }
// The text and URL getters return references into the Impl. They are valid while the object lives
// and show the new value after the matching setter runs, so take a copy to keep the old one.
const VTCallCreationInfo::Text& VTCallCreationInfo::lineAppearanceOwner() const
{
    return m_pImpl->m_sLineAppearanceOwner;
}
// The text and URL setters take their argument by value and move it in, so a temporary is not
// copied. Passing nullopt clears the field.
void VTCallCreationInfo::setLineAppearanceOwner(Text value) { m_pImpl->m_sLineAppearanceOwner = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::remoteAddress() const { return m_pImpl->m_sRemoteAddress; }
void VTCallCreationInfo::setRemoteAddress(Text value) { m_pImpl->m_sRemoteAddress = std::move(value); }
bool VTCallCreationInfo::applyDialingRules() const { return m_pImpl->m_bApplyDialingRules; }
void VTCallCreationInfo::setApplyDialingRules(bool value) { m_pImpl->m_bApplyDialingRules = value; }
const VTCallCreationInfo::Text& VTCallCreationInfo::conferenceId() const { return m_pImpl->m_sConferenceId; }
void VTCallCreationInfo::setConferenceId(Text value) { m_pImpl->m_sConferenceId = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::conferencePasscode() const
{
    return m_pImpl->m_sConferencePasscode;
}
void VTCallCreationInfo::setConferencePasscode(Text value) { m_pImpl->m_sConferencePasscode = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::portalToken() const { return m_pImpl->m_sPortalToken; }
void VTCallCreationInfo::setPortalToken(Text value) { m_pImpl->m_sPortalToken = std::move(value); }
const VTCallCreationInfo::URL& VTCallCreationInfo::tdlpURL() const { return m_pImpl->m_sTdlpURL; }
void VTCallCreationInfo::setTdlpURL(URL value) { m_pImpl->m_sTdlpURL = std::move(value); }
bool VTCallCreationInfo::isPresentationOnlyMode() const { return m_pImpl->m_bPresentationOnlyMode; }
void VTCallCreationInfo::setPresentationOnlyMode(bool value) { m_pImpl->m_bPresentationOnlyMode = value; }
bool VTCallCreationInfo::isOffHookDialingEnabled() const { return m_pImpl->m_bOffHookDialingEnabled; }
void VTCallCreationInfo::setOffHookDialingEnabled(bool value) { m_pImpl->m_bOffHookDialingEnabled = value; }
VTCallType VTCallCreationInfo::callType() const { return m_pImpl->m_eCallType; }
// Stored unchecked; a value other than 1 or 2 is still returned by callType() but reaches the
// native record as 0.
void VTCallCreationInfo::setCallType(VTCallType value) { m_pImpl->m_eCallType = value; }
const VTCallCreationInfo::URL& VTCallCreationInfo::serviceGatewayURL() const { return m_pImpl->m_sServiceGatewayURL; }
void VTCallCreationInfo::setServiceGatewayURL(URL value) { m_pImpl->m_sServiceGatewayURL = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::meetmeUserName() const { return m_pImpl->m_sMeetmeUserName; }
void VTCallCreationInfo::setMeetmeUserName(Text value) { m_pImpl->m_sMeetmeUserName = std::move(value); }
const VTCallCreationInfo::URL& VTCallCreationInfo::portalURL() const { return m_pImpl->m_sPortalURL; }
void VTCallCreationInfo::setPortalURL(URL value) { m_pImpl->m_sPortalURL = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::authorizationToken() const
{
    return m_pImpl->m_sAuthorizationToken;
}
void VTCallCreationInfo::setAuthorizationToken(Text value) { m_pImpl->m_sAuthorizationToken = std::move(value); }
const VTCallCreationInfo::Text& VTCallCreationInfo::contextId() const { return m_pImpl->m_sContextId; }
void VTCallCreationInfo::setContextId(Text value) { m_pImpl->m_sContextId = std::move(value); }
