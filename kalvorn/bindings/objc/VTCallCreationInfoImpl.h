// What a VTCallCreationInfo keeps, and its conversion to the native creation record.
#pragma once

#include <cstdint>

#include "api/CallCreationInfo.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTCallCreationInfo.h"

struct VT_HIDDEN VTCallCreationInfo::Impl {
    // The native record: nil texts empty, the line appearance id cut to 32 bits, the
    // call type through mapCallType.
    static vantorkit::CCallCreationInfo nativeCallCreationInfo(const VTCallCreationInfo& object);
    // 1 and 2 stay, anything else is 0.
    static std::int32_t mapCallType(std::int64_t callType);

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
