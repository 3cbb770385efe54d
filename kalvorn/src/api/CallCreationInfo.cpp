/*
 * Turns a call type number into the spelling of its enumerator; the results are string literals,
 * so a caller may keep the pointer and must not free it.
 */
#include "api/CallCreationInfo.h"

namespace vantorkit {

const char* GetCallTypeName(std::int32_t nCallType)
{
    switch (nCallType) {
    case eCALL_TYPE_DEFAULT_REGISTERED_SERVICE:
        return "eCALL_TYPE_DEFAULT_REGISTERED_SERVICE";
    case eCALL_TYPE_HTTP_MEETME:
        return "eCALL_TYPE_HTTP_MEETME";
    case eCALL_TYPE_HTTP_GUEST_WITH_AUTHORIZATION_TOKEN:
        return "eCALL_TYPE_HTTP_GUEST_WITH_AUTHORIZATION_TOKEN";
    default:
        return "eCALL_TYPE_UNKNOWN";
    }
}

}  // namespace vantorkit
