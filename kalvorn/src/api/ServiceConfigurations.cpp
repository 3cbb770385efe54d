#include "api/ServiceConfigurations.h"

namespace vantorkit {

const AuthenticationMethods& DefaultAuthenticationMethods()
{
    static const AuthenticationMethods methods{eAUTHENTICATION_METHOD_DEFAULT};
    return methods;
}

}  // namespace vantorkit
