#include "base/http/WWWAuthenticateBasic.h"

#include <cstdint>

#include "base/DataUtils.h"
#include "base/Log.h"

namespace vantorkit::internal {
namespace {

constexpr char kBasicPrefix[] = "Basic ";
constexpr std::size_t kBasicPrefixLength = sizeof(kBasicPrefix) - 1;

}  // namespace

CWWWAuthenticateBasic::CWWWAuthenticateBasic(const std::string& sRealm)
    : CWWWAuthenticateTool(sRealm, OwnRealm(eBASIC, sRealm))
{
}

CSecureString CWWWAuthenticateBasic::NextAuthorizationHeader(const std::string& /*sMethod*/,
                                                             const std::string& /*sURI*/,
                                                             const std::string& /*sBodyHash*/)
{
    return m_Header.GetDecryptedData();
}

void CWWWAuthenticateBasic::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateBasic")) {
        return;
    }
    SetUserName(pCredential->GetUserName());
    CSecureString userPass(GetUserName());
    userPass.Append(":");
    userPass.Append(pCredential->GetPassword().GetDecryptedData().View());

    // "Basic " and the Base64 text, written straight into one secure buffer.
    const std::size_t encodedLength = (userPass.size() + 2) / 3 * 4;
    CSecureString header(kBasicPrefix);
    header.Resize(kBasicPrefixLength + encodedLength);
    const int written = Base64EncodeBytes(reinterpret_cast<const std::uint8_t*>(userPass.data()), userPass.size(),
                                          header.data() + kBasicPrefixLength, encodedLength + 1);
    if (written < 0) {
        VT_LOG_ERROR << VT_PREFIX("CWWWAuthenticateBasic", "SetCredentials") << "Base64 encoding failed.";
        header.Clear();
        m_Header.Encrypt(nullptr, 0);
        return;
    }
    m_Header.Encrypt(header.data(), header.size());
}

}  // namespace vantorkit::internal
