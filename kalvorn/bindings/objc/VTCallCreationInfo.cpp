#include "kalvorn/VTCallCreationInfo.h"

#include "api/CallCreationInfo.h"

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::init()
{
    return std::shared_ptr<VTCallCreationInfo>(new VTCallCreationInfo());
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithLineAppearanceId(std::int64_t lineAppearanceId,
                                                                                 Text lineAppearanceOwner)
{
    std::shared_ptr<VTCallCreationInfo> info = init();
    info->m_nLineAppearanceId = lineAppearanceId;
    info->m_sLineAppearanceOwner = std::move(lineAppearanceOwner);
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithConferenceId(Text conferenceId,
                                                                             Text conferencePasscode,
                                                                             Text portalToken)
{
    std::shared_ptr<VTCallCreationInfo> info = init();
    info->m_sConferenceId = std::move(conferenceId);
    info->m_sConferencePasscode = std::move(conferencePasscode);
    info->m_sPortalToken = std::move(portalToken);
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initMeetMeCallWithConferenceId(
    Text conferenceId, Text conferencePasscode, Text portalToken, URL tdlpURL, URL serviceGatewayURL, URL portalURL,
    Text meetMeUserName, Text remoteAddress, bool presentationOnlyMode)
{
    std::shared_ptr<VTCallCreationInfo> info =
        initWithConferenceId(std::move(conferenceId), std::move(conferencePasscode), std::move(portalToken));
    info->m_sTdlpURL = std::move(tdlpURL);
    info->m_sServiceGatewayURL = std::move(serviceGatewayURL);
    info->m_sPortalURL = std::move(portalURL);
    info->m_sMeetmeUserName = std::move(meetMeUserName);
    info->m_sRemoteAddress = std::move(remoteAddress);
    info->m_bPresentationOnlyMode = presentationOnlyMode;
    info->m_eCallType = VTCallTypeHTTPMeetMe;
    return info;
}

std::shared_ptr<VTCallCreationInfo> VTCallCreationInfo::initWithAuthorizationToken(Text authorizationToken,
                                                                                   URL serviceGatewayURL,
                                                                                   Text contextId, Text remoteAddress)
{
    std::shared_ptr<VTCallCreationInfo> info = init();
    info->m_sAuthorizationToken = std::move(authorizationToken);
    info->m_sServiceGatewayURL = std::move(serviceGatewayURL);
    info->m_sContextId = std::move(contextId);
    info->m_sRemoteAddress = std::move(remoteAddress);
    info->m_eCallType = VTCallTypeHTTPGuestWithAuthorizationToken;
    return info;
}

std::int32_t VTCallCreationInfo::mapCallType(std::int64_t callType)
{
    return callType == 1 || callType == 2 ? static_cast<std::int32_t>(callType) : 0;
}

vantorkit::CCallCreationInfo VTCallCreationInfo::nativeCallCreationInfo() const
{
    const auto text = [](const Text& value) { return value.value_or(std::string()); };
    vantorkit::CCallCreationInfo info;
    info.lineAppearanceId = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_nLineAppearanceId));
    info.lineAppearanceOwner = text(m_sLineAppearanceOwner);
    info.conferenceId = text(m_sConferenceId);
    info.conferencePasscode = text(m_sConferencePasscode);
    info.portalToken = text(m_sPortalToken);
    info.serviceGatewayURL = text(m_sServiceGatewayURL);
    info.portalURL = text(m_sPortalURL);
    info.tdlpURL = text(m_sTdlpURL);
    info.remoteAddress = text(m_sRemoteAddress);
    info.applyDialingRules = m_bApplyDialingRules;
    info.presentationOnlyMode = m_bPresentationOnlyMode;
    info.offHookDialingEnabled = m_bOffHookDialingEnabled;
    info.callType = static_cast<vantorkit::etCallType>(mapCallType(m_eCallType));
    info.meetmeUserName = text(m_sMeetmeUserName);
    info.contextId = text(m_sContextId);
    info.authorizationToken = text(m_sAuthorizationToken);
    return info;
}
