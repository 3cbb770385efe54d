#include "base/CryptoLog.h"

#include <openssl/err.h>

namespace vantorkit {

std::ostream& operator<<(std::ostream& stream, const CCryptoLogPrefix& prefix)
{
    return stream << prefix.className << "::" << prefix.method << "[" << prefix.object << "](): ";
}

std::string TakeOpenSSLErrorReason(const char* fallback)
{
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    std::string text = reason != nullptr ? reason : fallback;
    ERR_clear_error();
    return text;
}

}  // namespace vantorkit
