// Whether a remote address is a number to dial: what decides if a call's remote
// number is the address without scheme and parameters or only its user part.
#pragma once

#include <string>

namespace vantorkit {

// True when the user part of the address, without scheme and parameters, is made
// only of dial characters (digits, "#", "*", "+", ",", ";") and the host part is
// empty or the domain's: the same bytes with exactDomain, otherwise a host that
// ends with the domain, ignoring case.
bool IsDialableAddress(const std::string& address, const std::string& domain, bool exactDomain);

}  // namespace vantorkit
