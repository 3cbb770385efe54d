#include "api/ServiceConfigurations.h"

namespace vantorkit {

const AuthenticationMethods& DefaultAuthenticationMethods()
{
    static const AuthenticationMethods& methods = *new AuthenticationMethods{eAUTHENTICATION_METHOD_DEFAULT};
    return methods;
}

}  // namespace vantorkit
