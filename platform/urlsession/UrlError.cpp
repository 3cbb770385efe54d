#include "platform/urlsession/UrlError.h"

#include <utility>

namespace platform::urlsession {

CUrlError MakeUrlError(std::int64_t code, std::string description)
{
    CUrlError error;
    error.domain = kNSURLErrorDomain;
    error.code = code;
    error.description = std::move(description);
    return error;
}

std::int64_t TlsResultCodeForAlert(int alert)
{
    switch (alert) {
    case 0:  // close_notify
        return -9805;
    case 10:  // unexpected_message
        return -9819;
    case 20:  // bad_record_mac
        return -9820;
    case 21:  // decryption_failed
        return -9821;
    case 22:  // record_overflow
        return -9822;
    case 30:  // decompression_failure
        return -9823;
    case 40:  // handshake_failure
        return -9824;
    case 42:  // bad_certificate
        return -9825;
    case 43:  // unsupported_certificate
        return -9826;
    case 44:  // certificate_revoked
        return -9827;
    case 45:  // certificate_expired
        return -9828;
    case 46:   // certificate_unknown
    case 116:  // certificate_required (TLS 1.3): the peer wants a certificate
        return -9829;
    case 47:  // illegal_parameter
        return -9830;
    case 48:  // unknown_ca
        return -9831;
    case 49:  // access_denied
        return -9832;
    case 50:  // decode_error
        return -9833;
    case 51:  // decrypt_error
        return -9834;
    case 60:  // export_restriction
        return -9835;
    case 70:  // protocol_version
        return -9836;
    case 71:  // insufficient_security
        return -9837;
    case 80:  // internal_error
        return -9838;
    case 90:  // user_canceled
        return -9839;
    case 100:  // no_renegotiation
        return -9840;
    default:  // any other fatal alert
        return -9802;
    }
}

}  // namespace platform::urlsession
