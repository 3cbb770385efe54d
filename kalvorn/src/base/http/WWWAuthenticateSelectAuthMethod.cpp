#include "base/http/WWWAuthenticateSelectAuthMethod.h"

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/http/WWWAuthenticateBasic.h"
#include "base/http/WWWAuthenticateBearer.h"
#include "base/http/WWWAuthenticateDigest.h"
#include "base/http/WWWAuthenticateMGToken.h"
#include "base/http/WWWAuthenticateNegotiate.h"

namespace vantorkit::internal {
namespace {

const std::string& RealmOf(const WWWAuthChallenges& challenges, etWWWAuthMethod method)
{
    const auto found = challenges.find(method);
    return found == challenges.end() ? GetEmptyString() : GetFirstParameterValue(found->second, "realm");
}

// Digest's realm when it names one, else Basic's.
std::string SelectorRealm(const WWWAuthChallenges& challenges)
{
    const std::string& sDigestRealm = RealmOf(challenges, eDIGEST);
    return sDigestRealm.empty() ? RealmOf(challenges, eBASIC) : sDigestRealm;
}

WWWAuthRealms AllRealms(const WWWAuthChallenges& challenges)
{
    WWWAuthRealms realms;
    for (const auto& [method, parameters] : challenges) {
        const auto found = parameters.find("realm");
        if (found != parameters.end() && !found->second.empty()) {
            realms[method] = found->second;
        }
    }
    return realms;
}

}  // namespace

CWWWAuthenticateSelectAuthMethod::CWWWAuthenticateSelectAuthMethod(const WWWAuthChallenges& challenges)
    : CWWWAuthenticateTool(SelectorRealm(challenges), AllRealms(challenges)), m_PossibleAuthMethods(challenges)
{
    VT_LOG_DEBUG << "CWWWAuthenticateSelectAuthMethod::CWWWAuthenticateSelectAuthMethod() [this=" << this << "]: ";
}

CWWWAuthenticateSelectAuthMethod::~CWWWAuthenticateSelectAuthMethod()
{
    VT_LOG_DEBUG << "CWWWAuthenticateSelectAuthMethod::~CWWWAuthenticateSelectAuthMethod() [this=" << this << "]: ";
}

const std::string& CWWWAuthenticateSelectAuthMethod::FirstValue(etWWWAuthMethod method,
                                                                const std::string& sName) const
{
    const auto found = m_PossibleAuthMethods.find(method);
    return found == m_PossibleAuthMethods.end() ? GetEmptyString() : GetFirstParameterValue(found->second, sName);
}

std::shared_ptr<CWWWAuthenticateTool> CWWWAuthenticateSelectAuthMethod::Choose(const ICredential& credential)
{
    const char* const kPrefix = "CWWWAuthenticateSelectAuthMethod::SetCredentials() ";
    if (IsOffered(eBEARER) && !credential.GetAccessToken().empty()) {
        VT_LOG_DEBUG << kPrefix << "selecting BEARER";
        return std::make_shared<CWWWAuthenticateBearer>(FirstValue(eBEARER, "realm"));
    }
    if (IsOffered(eNEGOTIATE) && !credential.GetNegotiateToken().empty()) {
        VT_LOG_DEBUG << kPrefix << "selecting NEGOTIATE";
        return std::make_shared<CWWWAuthenticateNegotiate>(FirstValue(eNEGOTIATE, "auth-data"));
    }
    if (IsOffered(eMG_TOKEN) && !credential.GetPortalUserToken().empty()) {
        VT_LOG_DEBUG << kPrefix << "selecting MG_TOKEN";
        return std::make_shared<CWWWAuthenticateMGToken>();
    }
    if (IsOffered(eDIGEST)) {
        VT_LOG_DEBUG << kPrefix << "selecting DIGEST";
        return std::make_shared<CWWWAuthenticateDigest>(m_PossibleAuthMethods.at(eDIGEST), false);
    }
    if (IsOffered(eBASIC)) {
        VT_LOG_DEBUG << kPrefix << "selecting BASIC";
        return std::make_shared<CWWWAuthenticateBasic>(FirstValue(eBASIC, "realm"));
    }
    VT_LOG_WARNING << kPrefix << "The credential fits none of the offered schemes.";
    return nullptr;
}

void CWWWAuthenticateSelectAuthMethod::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateSelectAuthMethod")) {
        return;
    }
    VT_LOG_DEBUG << "CWWWAuthenticateSelectAuthMethod::SetCredentials() credential: " << pCredential.get()
                 << " user: " << pCredential->GetUserName()
                 << " token length: " << pCredential->GetNegotiateToken().size();
    if (!m_pChosenTool) {
        m_pChosenTool = Choose(*pCredential);
    }
    if (m_pChosenTool) {
        m_pChosenTool->SetCredentials(pCredential);
    }
}

CSecureString CWWWAuthenticateSelectAuthMethod::NextAuthorizationHeader(const std::string& sMethod,
                                                                        const std::string& sURI,
                                                                        const std::string& sBodyHash)
{
    return m_pChosenTool ? m_pChosenTool->NextAuthorizationHeader(sMethod, sURI, sBodyHash) : CSecureString();
}

bool CWWWAuthenticateSelectAuthMethod::AcceptsHa1()
{
    return m_pChosenTool ? m_pChosenTool->AcceptsHa1() : IsOffered(eDIGEST);
}

std::string CWWWAuthenticateSelectAuthMethod::GetNegotiateAuthData() { return FirstValue(eNEGOTIATE, "auth-data"); }

bool CWWWAuthenticateSelectAuthMethod::HasCredentials() { return m_pChosenTool && m_pChosenTool->HasCredentials(); }

bool CWWWAuthenticateSelectAuthMethod::IsStale() { return m_pChosenTool && m_pChosenTool->IsStale(); }

std::string CWWWAuthenticateSelectAuthMethod::EntityBodyHash(const std::shared_ptr<IInputStream>& pBody)
{
    return m_pChosenTool ? m_pChosenTool->EntityBodyHash(pBody) : CWWWAuthenticateTool::EntityBodyHash(pBody);
}

}  // namespace vantorkit::internal
