/*
 * Builds the JSON body that switches calls or presence on or off at the service. The constructors
 * declare which fields exist, and the setters turn enum values into wire text by indexing the
 * tables below. Action and service sit at the top level, while mode, media type, recovery token
 * and the register flag go into a nested object that the constructor creates with the body.
 */
#include "provider/http/protocol/HTTPServices.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

// Slot 0 is a placeholder because etHTTPServiceName starts at 1, so eHTTP_SERVICE_CALLS = 1 picks
// "CALLS". The order of each table must follow its enum.
constexpr const char* kServiceNames[] = {"", "CALLS", "PRESENCE"};
constexpr const char* kActions[] = {"DEACTIVATE", "ACTIVATE"};
constexpr const char* kModes[] = {"TELECOMMUTER", "SHARED_CONTROL", "COMPUTER", "CTI"};
constexpr const char* kMediaServiceTypes[] = {"WEBRTC", "STANDARD"};

}  // namespace

CHTTPServicesExtendedDataElement_v1::CHTTPServicesExtendedDataElement_v1()
{
    AddStringField(httpkeys::kMediaServiceType);
    AddStringField(httpkeys::kMode);
    AddStringField(httpkeys::kRecoveryToken);
    AddBoolField(httpkeys::kRegister, eJSON_FIELD_READ_WRITE, false);
}

CHTTPServices_v1::CHTTPServices_v1()
{
    AddStringField(httpkeys::kAction);
    AddObjectField(httpkeys::kExtendedData, std::make_shared<CHTTPServicesExtendedDataElement_v1>());
    AddStringField(httpkeys::kService);
}

std::string CHTTPServices_v1::GetMediaType() const
{
    return httpmediatypes::kServices;
}

void CHTTPServices_v1::SetService(etHTTPServiceName eService)
{
    SetStringField(httpkeys::kService, httpfields::TextOf(kServiceNames, eService));
}

void CHTTPServices_v1::SetAction(etHTTPServiceAction eAction)
{
    SetStringField(httpkeys::kAction, httpfields::TextOf(kActions, eAction));
}

void CHTTPServices_v1::SetMode(etHTTPServiceMode eMode)
{
    // The lookup result is used without a check because the constructor has already added this
    // object.
    GetObjectField(httpkeys::kExtendedData)->SetStringField(httpkeys::kMode, httpfields::TextOf(kModes, eMode));
}

void CHTTPServices_v1::SetMediaServiceType(etHTTPMediaServiceType eType)
{
    GetObjectField(httpkeys::kExtendedData)
        ->SetStringField(httpkeys::kMediaServiceType, httpfields::TextOf(kMediaServiceTypes, eType));
}

void CHTTPServices_v1::SetRecoveryToken(const std::string& sToken)
{
    GetObjectField(httpkeys::kExtendedData)->SetStringField(httpkeys::kRecoveryToken, sToken);
}

void CHTTPServices_v1::SetRegister()
{
    GetObjectField(httpkeys::kExtendedData)->SetBoolField(httpkeys::kRegister, true);
}

}  // namespace vantorkit
