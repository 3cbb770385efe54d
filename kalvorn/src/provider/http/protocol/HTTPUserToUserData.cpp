/*
 * Stores the context id as one optional JSON string field, declared in the constructor and read
 * and written through the accessors.
 */
#include "provider/http/protocol/HTTPUserToUserData.h"

#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

CHTTPUserToUserData_v1::CHTTPUserToUserData_v1()
{
    AddStringField(httpkeys::kContextId);
}

COptional<std::string> CHTTPUserToUserData_v1::GetContextId() const
{
    return GetStringField(httpkeys::kContextId);
}

void CHTTPUserToUserData_v1::SetContextId(const std::string& value)
{
    SetStringField(httpkeys::kContextId, value);
}

}  // namespace vantorkit
