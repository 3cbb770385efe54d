/*
 * Declares the fields of the notification-channel messages and their elements, and converts
 * between those fields and typed values. Outgoing messages are built by constructors and wrapped
 * in an envelope whose single member name is the message type. Incoming envelopes are unwrapped to
 * a type, version and body, which CHTTPJSONSerializer turns into a message; a notification then
 * asks the serializer for its contents. The telephony helpers at the end pack an operation and
 * call id into a notify request id and take them out again.
 */
#include "provider/http/protocol/HTTPNotificationMessages.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"

namespace vantorkit {
namespace {

// Positions in both tables are enum values: ServiceText indexes the first one directly, and
// results of ValueOf are cast to the enums. A new name must keep the order of its enum.
constexpr const char* kServices[] = {"", "telephony", "presence"};
constexpr const char* kCapabilities[] = {"", "getState", "subscribe", "unsubscribe", "notify"};

// An unset or empty name is OTHER without a table look-up, and so is a name that the table does
// not hold.
etHTTPNotificationService ServiceOf(const COptional<std::string>& text)
{
    if (!text || text->empty()) {
        return eNOTIFICATION_SERVICE_OTHER;
    }
    return static_cast<etHTTPNotificationService>(httpfields::ValueOf(kServices, text, eNOTIFICATION_SERVICE_OTHER));
}

// The table is indexed only for the two known services, so another enumerator cannot read a wrong
// entry or run past the end. It gives "unknown", which ServiceOf reads back as OTHER.
std::string ServiceText(etHTTPNotificationService eService)
{
    return eService == eNOTIFICATION_SERVICE_TELEPHONY || eService == eNOTIFICATION_SERVICE_PRESENCE
               ? kServices[eService]
               : "unknown";
}

// Shared by resources, failed resources and notifications, which have no common base for these
// fields. The application gets its value here, so code that builds an element sets only the
// service and resource.
void AddResourceFields(COptionalJSONSerializableObject& element)
{
    element.AddStringField(httpkeys::kApplication, httpkeys::kRMX);
    element.AddStringField(httpkeys::kService);
    element.AddStringField(httpkeys::kResource);
}

template <typename T>
JSONElementList ToElementList(const std::vector<std::shared_ptr<T>>& elements)
{
    // Copies the pointers, converted to the element base, not the elements. A message therefore
    // shares its elements with the caller, and a later change to one shows in the message.
    return JSONElementList(elements.begin(), elements.end());
}

}  // namespace

// ---- Elements ----

CHTTPNotificationService_v1::CHTTPNotificationService_v1()
{
    AddStringField(httpkeys::kVersion);
    AddStringField(httpkeys::kName);
    AddVectorField(httpkeys::kCapabilities, httpfields::ElementFactory<COptionalJSONSerializableString>());
}

etHTTPNotificationService CHTTPNotificationService_v1::GetServiceType() const
{
    return ServiceOf(GetStringField(httpkeys::kName));
}

std::string CHTTPNotificationService_v1::GetName() const
{
    return GetStringField(httpkeys::kName).ValueOr("");
}

std::string CHTTPNotificationService_v1::GetVersion() const
{
    return GetStringField(httpkeys::kVersion).ValueOr("");
}

// Keeps the order and duplicates of the received list but drops unset, empty and unrecognised
// entries. For "getState", "foo", "notify" the result has two capabilities, so its size may be
// smaller than that of the JSON array.
std::vector<etHTTPNotificationCapability> CHTTPNotificationService_v1::GetCapabilities() const
{
    std::vector<etHTTPNotificationCapability> capabilities;
    for (const auto& pText : httpfields::GetElements<COptionalJSONSerializableString>(*this, httpkeys::kCapabilities)) {
        const COptional<std::string>& text = pText->GetValue();
        if (!text || text->empty()) {
            continue;
        }
        const auto code = httpfields::ValueOf(kCapabilities, text, eNOTIFICATION_CAPABILITY_OTHER);
        if (code != eNOTIFICATION_CAPABILITY_OTHER) {
            capabilities.push_back(static_cast<etHTTPNotificationCapability>(code));
        }
    }
    return capabilities;
}

// Converts the whole list again on each call. Asking for eNOTIFICATION_CAPABILITY_OTHER is always
// false, because GetCapabilities never returns it.
bool CHTTPNotificationService_v1::HasCapability(etHTTPNotificationCapability eCapability) const
{
    for (const auto code : GetCapabilities()) {
        if (code == eCapability) {
            return true;
        }
    }
    return false;
}

CHTTPNotificationApplicationElement_v1::CHTTPNotificationApplicationElement_v1()
{
    AddStringField(httpkeys::kName);
    AddVectorField(httpkeys::kServices, httpfields::ElementFactory<CHTTPNotificationService_v1>());
}

CHTTPNotificationSessionManagementElement_v1::CHTTPNotificationSessionManagementElement_v1()
{
    AddStringField(httpkeys::kHref);
    AddUInt32Field(httpkeys::kTimeout);
}

CHTTPNotificationResource_v1::CHTTPNotificationResource_v1()
{
    AddResourceFields(*this);
}

// Delegates first, so the fields exist before they are set. A service other than telephony and
// presence is written as "unknown".
CHTTPNotificationResource_v1::CHTTPNotificationResource_v1(etHTTPNotificationService eService,
                                                           const std::string& sResource)
    : CHTTPNotificationResource_v1()
{
    SetStringField(httpkeys::kService, ServiceText(eService));
    SetStringField(httpkeys::kResource, sResource);
}

etHTTPNotificationService CHTTPNotificationResource_v1::GetServiceType() const
{
    return ServiceOf(GetStringField(httpkeys::kService));
}

std::string CHTTPNotificationResource_v1::GetService() const
{
    return GetStringField(httpkeys::kService).ValueOr("");
}

std::string CHTTPNotificationResource_v1::GetResource() const
{
    return GetStringField(httpkeys::kResource).ValueOr("");
}

CHTTPNotificationResourceFailure_v1::CHTTPNotificationResourceFailure_v1()
{
    AddResourceFields(*this);
    // The error is an object field of the same class as the channel's error message, so its code
    // is mapped to a category in the same way.
    AddObjectField(httpkeys::kError, std::make_shared<CHTTPNotificationError_v1>());
}

etHTTPNotificationService CHTTPNotificationResourceFailure_v1::GetServiceType() const
{
    return ServiceOf(GetStringField(httpkeys::kService));
}

std::string CHTTPNotificationResourceFailure_v1::GetService() const
{
    return GetStringField(httpkeys::kService).ValueOr("");
}

std::string CHTTPNotificationResourceFailure_v1::GetResource() const
{
    return GetStringField(httpkeys::kResource).ValueOr("");
}

std::shared_ptr<CHTTPNotificationError_v1> CHTTPNotificationResourceFailure_v1::GetError() const
{
    return httpfields::GetElement<CHTTPNotificationError_v1>(*this, httpkeys::kError);
}

CHTTPNotificationResultsElement_v1::CHTTPNotificationResultsElement_v1()
{
    AddVectorField(httpkeys::kSuccessful, httpfields::ElementFactory<CHTTPNotificationResource_v1>());
    AddVectorField(httpkeys::kFailed, httpfields::ElementFactory<CHTTPNotificationResourceFailure_v1>());
}

// ---- Messages ----

CHTTPNotificationError_v1::CHTTPNotificationError_v1()
{
    AddUInt32Field(httpkeys::kErrorCode);
    AddStringField(httpkeys::kErrorMsg);
    AddStringField(httpkeys::kDisplayMsg);
}

// The base reading fills the JSON fields; this step carries the code and message over to the
// CHTTPError part, so that code handling a CHTTPError sees service errors like local ones. A
// missing member leaves the category or message as it was.
void CHTTPNotificationError_v1::FromJson(const Json::Value& value)
{
    CHTTPNotificationError::FromJson(value);
    if (const auto code = GetUInt32Field(httpkeys::kErrorCode)) {
        SetCategory(CategoryForErrorCode(*code));
    }
    if (const auto message = GetStringField(httpkeys::kErrorMsg)) {
        SetErrorMessage(*message);
    }
}

std::uint32_t CHTTPNotificationError_v1::GetErrorCode() const
{
    return GetUInt32Field(httpkeys::kErrorCode).ValueOr(0);
}

std::string CHTTPNotificationError_v1::GetDisplayMessage() const
{
    return GetStringField(httpkeys::kDisplayMsg).ValueOr("");
}

// Codes come with three, six or seven digits, and the first matching test wins. The narrow tests
// must stay ahead of the broad one: 401 and 409 also lie in 400 to 499, and 403123 in 400000 to
// 499999. So 403123 is an authentication error, 404 an invalid parameter, and 500 or 0 a server
// error.
CHTTPError::etHTTPErrorCategory CHTTPNotificationError_v1::CategoryForErrorCode(std::uint32_t code)
{
    const auto within = [code](std::uint32_t low, std::uint32_t high) { return code >= low && code <= high; };
    if (code == 401 || within(403000, 403999) || within(4030000, 4039999)) {
        return AUTHENTICATION_ERROR;
    }
    if (code == 409) {
        return CONFLICT;
    }
    if (within(400, 499) || within(400000, 499999) || within(4000000, 4999999)) {
        return INVALID_PARAM_ERROR;
    }
    return SERVER_ERROR;
}

CHTTPNotificationDiscovery_v1::CHTTPNotificationDiscovery_v1()
{
    SetStringField(httpkeys::kVersion, "1");
    AddVectorField(httpkeys::kApplications, httpfields::ElementFactory<CHTTPNotificationApplicationElement_v1>());
    AddStringField(httpkeys::kCommandURL);
    AddUInt32Field(httpkeys::kPingDelay);
    AddObjectField(httpkeys::kSessionManagement, std::make_shared<CHTTPNotificationSessionManagementElement_v1>());
}

// Takes the services of the first application with the expected name and ignores the rest, even
// when that first one lists no services. Without such an application the result is empty, which a
// caller cannot tell from an application with no services.
std::vector<std::shared_ptr<CHTTPNotificationService>> CHTTPNotificationDiscovery_v1::GetServices() const
{
    for (const auto& pApplication :
         httpfields::GetElements<CHTTPNotificationApplicationElement_v1>(*this, httpkeys::kApplications)) {
        if (pApplication->GetStringField(httpkeys::kName).ValueOr("") == httpkeys::kRMX) {
            return httpfields::GetElements<CHTTPNotificationService>(*pApplication, httpkeys::kServices);
        }
    }
    return {};
}

std::string CHTTPNotificationDiscovery_v1::GetCommandURL() const
{
    return GetStringField(httpkeys::kCommandURL).ValueOr("");
}

// Stays optional, so a caller can tell a missing delay from a delay of 0.
COptional<std::uint32_t> CHTTPNotificationDiscovery_v1::GetPingDelay() const
{
    return GetUInt32Field(httpkeys::kPingDelay);
}

CHTTPNotificationSubscribe_v1::CHTTPNotificationSubscribe_v1(
    const std::string& sRequestId, const std::vector<std::shared_ptr<CHTTPNotificationResource>>& resources)
{
    // The version and request id fields were declared by the base constructors, so they are only
    // set here; the resources field belongs to this message and is added together with its
    // elements.
    SetStringField(httpkeys::kVersion, "1");
    SetStringField(httpkeys::kRequestId, sRequestId);
    AddVectorField(httpkeys::kResources, httpfields::ElementFactory<CHTTPNotificationResource_v1>(),
                   ToElementList(resources));
}

void CHTTPNotificationSubscribe_v1::SetResources(const std::vector<std::shared_ptr<CHTTPNotificationResource>>& resources)
{
    // Replaces the whole list; nothing is merged with the earlier resources.
    SetVectorField(httpkeys::kResources, ToElementList(resources));
}

// Both accessors below dereference this object without a check, so the field must be declared here
// and must keep an object.
CHTTPNotificationResults::CHTTPNotificationResults()
{
    AddObjectField(httpkeys::kResults, std::make_shared<CHTTPNotificationResultsElement_v1>());
}

std::vector<std::shared_ptr<CHTTPNotificationResource>> CHTTPNotificationResults::GetSuccessful() const
{
    return httpfields::GetElements<CHTTPNotificationResource>(*GetObjectField(httpkeys::kResults),
                                                              httpkeys::kSuccessful);
}

std::vector<std::shared_ptr<CHTTPNotificationResourceFailure>> CHTTPNotificationResults::GetFailed() const
{
    return httpfields::GetElements<CHTTPNotificationResourceFailure>(*GetObjectField(httpkeys::kResults),
                                                                     httpkeys::kFailed);
}

CHTTPNotificationSubscribed_v1::CHTTPNotificationSubscribed_v1()
{
    SetStringField(httpkeys::kVersion, "1");
}

CHTTPNotificationNotified_v1::CHTTPNotificationNotified_v1()
{
    SetStringField(httpkeys::kVersion, "1");
}

CHTTPNotificationNotification_v1::CHTTPNotificationNotification_v1()
{
    AddResourceFields(*this);
    // Placeholder until FromJson or SetContents puts in the contents that belong to the service.
    AddObjectField(httpkeys::kContents, std::make_shared<CHTTPUnknownNotificationContents>());
}

CHTTPNotificationNotification_v1::CHTTPNotificationNotification_v1(etHTTPNotificationService eService,
                                                                   const std::string& sResource)
    : CHTTPNotificationNotification_v1()
{
    SetStringField(httpkeys::kService, ServiceText(eService));
    SetStringField(httpkeys::kResource, sResource);
}

void CHTTPNotificationNotification_v1::FromJson(const Json::Value& value)
{
    // Must come first: the service and version that choose the contents class are read from the
    // fields filled here.
    CHTTPNotificationNotification::FromJson(value);
    // JsonCpp allows get() with a key only on an object or null, hence the check. A missing member
    // gives null, which is passed on.
    const Json::Value contents = value.isObject() ? value.get(httpkeys::kContents, Json::Value()) : Json::Value();
    // Replaces whatever the field held, so contents from an earlier reading do not survive under a
    // new service.
    SetContents(CHTTPJSONSerializer::DeserializeNotificationContents(GetService(), GetVersion(), contents));
}

etHTTPNotificationService CHTTPNotificationNotification_v1::GetServiceType() const
{
    return ServiceOf(GetStringField(httpkeys::kService));
}

std::string CHTTPNotificationNotification_v1::GetService() const
{
    return GetStringField(httpkeys::kService).ValueOr("");
}

std::string CHTTPNotificationNotification_v1::GetResource() const
{
    return GetStringField(httpkeys::kResource).ValueOr("");
}

// Contents that were never set come back as null, so callers must test the pointer before using
// it. This covers a notification received without contents as well as one built without them.
std::shared_ptr<IHTTPNotificationContents> CHTTPNotificationNotification_v1::GetContents() const
{
    auto pContents = httpfields::GetElement<IHTTPNotificationContents>(*this, httpkeys::kContents);
    return pContents && pContents->IsSet() ? pContents : nullptr;
}

void CHTTPNotificationNotification_v1::SetContents(const std::shared_ptr<IHTTPNotificationContents>& pContents)
{
    SetObjectField(httpkeys::kContents, pContents);
}

CHTTPNotificationNotify_v1::CHTTPNotificationNotify_v1(
    const std::string& sRequestId, const std::vector<std::shared_ptr<CHTTPNotificationNotification>>& notifications)
{
    SetStringField(httpkeys::kVersion, "1");
    SetStringField(httpkeys::kRequestId, sRequestId);
    AddVectorField(httpkeys::kNotifications, httpfields::ElementFactory<CHTTPNotificationNotification_v1>(),
                   ToElementList(notifications));
}

void CHTTPNotificationNotify_v1::SetNotifications(
    const std::vector<std::shared_ptr<CHTTPNotificationNotification>>& notifications)
{
    // Like SetResources, this replaces the list and shares the notifications with the caller.
    SetVectorField(httpkeys::kNotifications, ToElementList(notifications));
}

// ---- Envelope ----

std::string NotificationMessageTypeOf(IHTTPChannelData::etDataType eType)
{
    switch (eType) {
    case IHTTPChannelData::eDATA_NOTIFICATION_ERROR:
        return httpchannel::kMessageError;
    case IHTTPChannelData::eDATA_NOTIFICATION_SUBSCRIBE:
        return httpchannel::kMessageSubscribe;
    case IHTTPChannelData::eDATA_NOTIFICATION_SUBSCRIBED:
        return httpchannel::kMessageSubscribed;
    case IHTTPChannelData::eDATA_NOTIFICATION_NOTIFY:
        return httpchannel::kMessageNotify;
    case IHTTPChannelData::eDATA_NOTIFICATION_NOTIFICATION:
        return httpchannel::kMessageNotification;
    case IHTTPChannelData::eDATA_NOTIFICATION_NOTIFIED:
        return httpchannel::kMessageNotified;
    // A type without a case still gets a member name, so wrapping it does not fail;
    // UnwrapNotificationMessage would then turn the result into an error message.
    default:
        return "unknown";
    }
}

// The type is written only as the member name, not into the body. A notify message becomes
// {"notify": {...}}, with its version and request id inside the inner object.
Json::Value WrapNotificationMessage(const IHTTPChannelData& message)
{
    Json::Value body(Json::objectValue);
    message.ToJson(body);
    Json::Value envelope(Json::objectValue);
    envelope[NotificationMessageTypeOf(message.GetDataType())] = body;
    return envelope;
}

std::shared_ptr<CHTTPNotificationChannelData> UnwrapNotificationMessage(const Json::Value& envelope)
{
    std::string sType;
    Json::Value body(Json::objectValue);
    if (envelope.isObject() && !envelope.empty()) {
        // Only the first member counts; any others are ignored. JsonCpp returns member names
        // sorted, so with several members the first by name is taken, not the first on the wire.
        // An envelope that is no object or has no members keeps an empty type and an empty object
        // as body.
        sType = *envelope.getMemberNames().begin();
        body = envelope[sType];
    }
    std::string sVersion;
    // The version must be a text: a numeric 1 is left out and the version stays empty. A body that
    // is not an object has no version to read; a null one is answered by the serializer with an
    // error.
    if (body.isObject()) {
        const Json::Value version = body.get(httpkeys::kVersion, Json::Value());
        if (version.isString()) {
            sVersion = version.asString();
        }
    }
    return CHTTPJSONSerializer::DeserializeNotificationChannelData(sType, sVersion, body);
}

// ---- Telephony answers ----

std::shared_ptr<CHTTPNotificationNotify_v1> BuildTelephonyNotify(std::uint64_t ullCounter, const std::string& sCallsURL,
                                                                 const std::shared_ptr<IHTTPNotificationContents>& pContents,
                                                                 const std::string& sOperation, const std::string& sCallId)
{
    auto pNotification = std::make_shared<CHTTPNotificationNotification_v1>(eNOTIFICATION_SERVICE_TELEPHONY, sCallsURL);
    pNotification->SetContents(pContents);
    // The operation and call id travel in the request id, so the answer, which repeats only that
    // id, can be matched to its call without a table. Counter 7, operation "answer" and call "42"
    // give "notifyTelephony7/answer/42". The counter keeps repeated operations on one call apart.
    const std::string sRequestId = "notifyTelephony" + std::to_string(ullCounter) + "/" + sOperation + "/" + sCallId;
    return std::make_shared<CHTTPNotificationNotify_v1>(
        sRequestId, std::vector<std::shared_ptr<CHTTPNotificationNotification>>{pNotification});
}

// Reads the id from the right, so slashes further left do no harm, but an operation or call id
// must not contain one to come back whole. In "notifyTelephony7/answer/42" the slashes are at 23
// and 16, giving 6 characters from 17, "answer", and the rest from 24, "42". Empty parts are
// accepted, and on false both outputs keep their old values.
bool SplitNotifyRequestId(const std::string& sRequestId, std::string& sOperation, std::string& sCallId)
{
    const std::size_t last = sRequestId.rfind('/');
    // A slash at position 0 has nothing before it, and last - 1 would wrap round to a search of
    // the whole text that finds the same slash again.
    if (last == std::string::npos || last == 0) {
        return false;
    }
    const std::size_t previous = sRequestId.rfind('/', last - 1);
    if (previous == std::string::npos) {
        return false;
    }
    sOperation = sRequestId.substr(previous + 1, last - previous - 1);
    sCallId = sRequestId.substr(last + 1);
    return true;
}

}  // namespace vantorkit
