/*
 * Turns codes from the system, the resolver and OpenSSL into shared, immutable errors that pair
 * the code with readable text.
 */
#include "platform/nw/Error.h"

#include <netdb.h>
#include <openssl/err.h>

#include <cstring>

namespace platform::nw {

std::shared_ptr<const Error> Error::POSIX(int code)
{
    char buffer[128];
    // The GNU strerror_r answers a text, not always in the buffer.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    return std::make_shared<const Error>(kErrorDomainPOSIX, code, text != nullptr ? text : "");
}

std::shared_ptr<const Error> Error::DNS(int code)
{
    return std::make_shared<const Error>(kErrorDomainDNS, code, gai_strerror(code));
}

std::shared_ptr<const Error> Error::TLS(int code, const std::string& what)
{
    std::string text = what;
    char reason[256];
    // Each ERR_get_error call removes the oldest entry, so the loop empties this thread's queue
    // and a later failure does not report old entries. With "handshake" and two entries the text
    // becomes "handshake: first: second".
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        ERR_error_string_n(error, reason, sizeof(reason));
        text += text.empty() ? "" : ": ";
        text += reason;
    }
    return std::make_shared<const Error>(kErrorDomainTLS, code, text);
}

}  // namespace platform::nw
