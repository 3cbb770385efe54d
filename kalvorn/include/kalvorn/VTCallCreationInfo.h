// What the host asks for when it creates a call: the line appearance, the address
// to call, the conference and its portal, the call service's URLs and the kind of
// call. A plain value holder; it converts to the native creation record each time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSObject.h"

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

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTCallCreationInfo() override;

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

    std::int64_t lineAppearanceId() const;
    void setLineAppearanceId(std::int64_t value);
    const Text& lineAppearanceOwner() const;
    void setLineAppearanceOwner(Text value);
    const Text& remoteAddress() const;
    void setRemoteAddress(Text value);
    bool applyDialingRules() const;
    void setApplyDialingRules(bool value);
    const Text& conferenceId() const;
    void setConferenceId(Text value);
    const Text& conferencePasscode() const;
    void setConferencePasscode(Text value);
    const Text& portalToken() const;
    void setPortalToken(Text value);
    const URL& tdlpURL() const;
    void setTdlpURL(URL value);
    bool isPresentationOnlyMode() const;
    void setPresentationOnlyMode(bool value);
    bool isOffHookDialingEnabled() const;
    void setOffHookDialingEnabled(bool value);
    VTCallType callType() const;
    void setCallType(VTCallType value);
    const URL& serviceGatewayURL() const;
    void setServiceGatewayURL(URL value);
    const Text& meetmeUserName() const;
    void setMeetmeUserName(Text value);
    const URL& portalURL() const;
    void setPortalURL(URL value);
    const Text& authorizationToken() const;
    void setAuthorizationToken(Text value);
    const Text& contextId() const;
    void setContextId(Text value);

private:
    VTCallCreationInfo();

    std::unique_ptr<Impl> m_pImpl;
};
