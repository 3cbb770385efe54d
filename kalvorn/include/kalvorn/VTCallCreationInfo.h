// What the host asks for when it creates a call: the line appearance, the address
// to call, the conference and its portal, the call service's URLs and the kind of
// call. A plain value holder; it converts to the native creation record each time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
struct CCallCreationInfo;
}

// Which provider makes the call.
enum VTCallType : std::int64_t {
    VTCallTypeDefaultRegisteredService = 0,
    VTCallTypeHTTPMeetMe = 1,
    VTCallTypeHTTPGuestWithAuthorizationToken = 2,
};

class VTCallCreationInfo : public platform::foundation::NSObject {
public:
    using Text = std::optional<std::string>;
    // A URL as its absolute string.
    using URL = std::optional<std::string>;

    // Dialing rules applied; everything else nil, 0 or NO.
    static std::shared_ptr<VTCallCreationInfo> init();
    static std::shared_ptr<VTCallCreationInfo> initWithLineAppearanceId(std::int64_t lineAppearanceId,
                                                                        Text lineAppearanceOwner);
    static std::shared_ptr<VTCallCreationInfo> initWithConferenceId(Text conferenceId, Text conferencePasscode,
                                                                    Text portalToken);
    // A meet-me call (type 1).
    static std::shared_ptr<VTCallCreationInfo> initMeetMeCallWithConferenceId(
        Text conferenceId, Text conferencePasscode, Text portalToken, URL tdlpURL, URL serviceGatewayURL,
        URL portalURL, Text meetMeUserName, Text remoteAddress, bool presentationOnlyMode);
    // A guest call with an authorization token (type 2).
    static std::shared_ptr<VTCallCreationInfo> initWithAuthorizationToken(Text authorizationToken,
                                                                          URL serviceGatewayURL, Text contextId,
                                                                          Text remoteAddress);

    // The native record: nil texts empty, the line appearance id cut to 32 bits, the
    // call type through mapCallType.
    vantorkit::CCallCreationInfo nativeCallCreationInfo() const;
    // 1 and 2 stay, anything else is 0.
    static std::int32_t mapCallType(std::int64_t callType);

    std::int64_t lineAppearanceId() const { return m_nLineAppearanceId; }
    void setLineAppearanceId(std::int64_t value) { m_nLineAppearanceId = value; }
    const Text& lineAppearanceOwner() const { return m_sLineAppearanceOwner; }
    void setLineAppearanceOwner(Text value) { m_sLineAppearanceOwner = std::move(value); }
    const Text& remoteAddress() const { return m_sRemoteAddress; }
    void setRemoteAddress(Text value) { m_sRemoteAddress = std::move(value); }
    bool applyDialingRules() const { return m_bApplyDialingRules; }
    void setApplyDialingRules(bool value) { m_bApplyDialingRules = value; }
    const Text& conferenceId() const { return m_sConferenceId; }
    void setConferenceId(Text value) { m_sConferenceId = std::move(value); }
    const Text& conferencePasscode() const { return m_sConferencePasscode; }
    void setConferencePasscode(Text value) { m_sConferencePasscode = std::move(value); }
    const Text& portalToken() const { return m_sPortalToken; }
    void setPortalToken(Text value) { m_sPortalToken = std::move(value); }
    const URL& tdlpURL() const { return m_sTdlpURL; }
    void setTdlpURL(URL value) { m_sTdlpURL = std::move(value); }
    bool isPresentationOnlyMode() const { return m_bPresentationOnlyMode; }
    void setPresentationOnlyMode(bool value) { m_bPresentationOnlyMode = value; }
    bool isOffHookDialingEnabled() const { return m_bOffHookDialingEnabled; }
    void setOffHookDialingEnabled(bool value) { m_bOffHookDialingEnabled = value; }
    VTCallType callType() const { return m_eCallType; }
    void setCallType(VTCallType value) { m_eCallType = value; }
    const URL& serviceGatewayURL() const { return m_sServiceGatewayURL; }
    void setServiceGatewayURL(URL value) { m_sServiceGatewayURL = std::move(value); }
    const Text& meetmeUserName() const { return m_sMeetmeUserName; }
    void setMeetmeUserName(Text value) { m_sMeetmeUserName = std::move(value); }
    const URL& portalURL() const { return m_sPortalURL; }
    void setPortalURL(URL value) { m_sPortalURL = std::move(value); }
    const Text& authorizationToken() const { return m_sAuthorizationToken; }
    void setAuthorizationToken(Text value) { m_sAuthorizationToken = std::move(value); }
    const Text& contextId() const { return m_sContextId; }
    void setContextId(Text value) { m_sContextId = std::move(value); }

private:
    VTCallCreationInfo() = default;

    std::int64_t m_nLineAppearanceId = 0;
    Text m_sLineAppearanceOwner;
    Text m_sRemoteAddress;
    bool m_bApplyDialingRules = true;
    Text m_sConferenceId;
    Text m_sConferencePasscode;
    Text m_sPortalToken;
    URL m_sTdlpURL;
    bool m_bPresentationOnlyMode = false;
    bool m_bOffHookDialingEnabled = false;
    VTCallType m_eCallType = VTCallTypeDefaultRegisteredService;
    URL m_sServiceGatewayURL;
    Text m_sMeetmeUserName;
    URL m_sPortalURL;
    Text m_sAuthorizationToken;
    Text m_sContextId;
};
