// Log helpers of the hash and encrypted-string classes.
#pragma once

#include <ostream>
#include <string>

namespace vantorkit {

// "Class::Method[0x...](): "
struct CCryptoLogPrefix {
    const char* className;
    const char* method;
    const void* object;
};
std::ostream& operator<<(std::ostream& stream, const CCryptoLogPrefix& prefix);

// Reason text of the crypto library's most recent error, or the fallback when
// there is none. Empties the queue so that a later line does not repeat it.
std::string TakeOpenSSLErrorReason(const char* fallback = "unknown error");

}  // namespace vantorkit
