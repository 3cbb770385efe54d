/*
 * Maps each status code that has a name to a fixed English sentence, for messages and logs.
 */
#include "platform/security/SecurityStatus.h"

namespace platform::security {

std::string CopyErrorMessageString(OSStatus status)
{
    switch (status) {
    case errSecSuccess:
        return "No error.";
    case errSecUnimplemented:
        return "Function or operation not implemented.";
    case errSecIO:
        return "I/O error.";
    case errSecParam:
        return "One or more parameters passed to a function were not valid.";
    case errSecAllocate:
        return "Failed to allocate memory.";
    // PKCS12Import reports a wrong passphrase as errSecAuthFailed, so its failures show the text
    // of that code and not this one.
    case errSecPkcs12VerifyFailure:
        return "MAC verification failed during PKCS12 import (wrong password?)";
    case errSecAuthFailed:
        return "The user name or passphrase you entered is not correct.";
    case errSecDuplicateItem:
        return "The specified item already exists in the keychain.";
    case errSecItemNotFound:
        return "The specified item could not be found in the keychain.";
    case errSecInteractionNotAllowed:
        return "User interaction is not allowed.";
    case errSecDecode:
        return "Unable to decode the provided data.";
    // Codes without a text keep their number, so they can still be told apart: -1 reads "OSStatus
    // -1".
    default:
        return "OSStatus " + std::to_string(status);
    }
}

}  // namespace platform::security
