#include "base/http/Credential.h"

#include <cstdint>

namespace vantorkit {

const char* GetCredentialKind(const ICredential& credential)
{
    if (credential.GetPassword().GetLength() != 0 || credential.GetHa1().GetLength() != 0) {
        return "BasicOrDigest";
    }
    if (!credential.GetNegotiateToken().empty()) {
        return "Negotiate";
    }
    if (!credential.GetAccessToken().empty()) {
        return "Bearer";
    }
    if (!credential.GetPortalUserToken().empty()) {
        return "MGToken";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& os, const ICredential& credential)
{
    return os << "ICredential[0x" << std::hex << reinterpret_cast<std::uintptr_t>(&credential) << std::dec
              << "] Username: " << credential.GetUserName()
              << ", AuthenticationMethod: " << GetCredentialKind(credential);
}

std::ostream& operator<<(std::ostream& os, const std::shared_ptr<ICredential>& credential)
{
    if (!credential) {
        return os << "ICredential[none]";
    }
    return os << *credential;
}

}  // namespace vantorkit
