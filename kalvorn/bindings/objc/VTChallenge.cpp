#include "kalvorn/VTChallenge.h"

#include <functional>
#include <set>

#include "base/http/Challenge.h"
#include "base/http/CredentialChallengeRequest.h"

namespace {

std::set<std::string> RealmSet(const std::vector<std::string>& realms) { return {realms.begin(), realms.end()}; }

}  // namespace

std::shared_ptr<VTChallenge> VTChallenge::initWithNativeChallenge(const vantorkit::CChallenge* challenge)
{
    if (challenge == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTChallenge> object(new VTChallenge());
    object->m_sRealm = challenge->GetRealm();
    object->m_sHost = challenge->GetHost();
    object->m_bHashCredentialSupported = challenge->AcceptsHa1();
    object->m_unFailureCount = challenge->GetFailureCount();
    object->m_bPortalUserTokenSupported = challenge->AcceptsPortalUserToken();
    object->m_bAuthTokenSupported = challenge->AcceptsAuthToken();
    object->m_bUsernamePasswordSupported = challenge->AcceptsPassword();
    if (!challenge->GetLocation().empty()) {
        object->m_sLocation = challenge->GetLocation();
    }
    object->m_unRequestId = challenge->GetId();
    for (const auto& [method, realms] : challenge->GetRealmsByAuthMethod()) {
        if (method >= VTAuthorizationMethodBasic && method <= VTAuthorizationMethodBearer) {
            object->m_Realms.emplace(static_cast<VTAuthorizationMethod>(method), realms);
        }
    }
    return object;
}

std::shared_ptr<VTChallenge> VTChallenge::initWithNativeChallenge(const vantorkit::CCredentialChallengeRequest* request)
{
    return request == nullptr ? nullptr : initWithNativeChallenge(&request->GetChallenge());
}

std::vector<std::string> VTChallenge::realmsForAuthMethod(VTAuthorizationMethod method) const
{
    const auto found = m_Realms.find(method);
    return found == m_Realms.end() ? std::vector<std::string>() : found->second;
}

bool VTChallenge::compareRealms(const RealmMap& realms, const RealmMap& withRealms) const
{
    if (realms.size() != withRealms.size()) {
        return false;
    }
    for (const auto& [method, list] : realms) {
        const auto other = withRealms.find(method);
        if (other == withRealms.end() || RealmSet(list) != RealmSet(other->second)) {
            return false;
        }
    }
    return true;
}

bool VTChallenge::isEqual(const platform::foundation::NSObject* other) const
{
    const auto* challenge = dynamic_cast<const VTChallenge*>(other);
    if (challenge == nullptr) {
        return false;
    }
    // The failure count takes no part.
    return m_sRealm == challenge->m_sRealm && m_sHost == challenge->m_sHost &&
           m_bHashCredentialSupported == challenge->m_bHashCredentialSupported &&
           m_bPortalUserTokenSupported == challenge->m_bPortalUserTokenSupported &&
           m_unRequestId == challenge->m_unRequestId && m_bAuthTokenSupported == challenge->m_bAuthTokenSupported &&
           m_bUsernamePasswordSupported == challenge->m_bUsernamePasswordSupported &&
           m_sLocation == challenge->m_sLocation && compareRealms(m_Realms, challenge->m_Realms);
}

std::size_t VTChallenge::hash() const
{
    const std::hash<std::string> text;
    std::size_t value = text(m_sRealm) ^ text(m_sHost) ^ (m_sLocation ? text(*m_sLocation) : 0);
    value ^= static_cast<std::size_t>(m_bHashCredentialSupported) ^ static_cast<std::size_t>(m_bPortalUserTokenSupported) ^
             static_cast<std::size_t>(m_bAuthTokenSupported) ^ static_cast<std::size_t>(m_bUsernamePasswordSupported);
    value ^= static_cast<std::size_t>(m_unRequestId);
    for (const auto& [method, realms] : m_Realms) {
        // Equality takes each method's realms as a set: so does the hash, sorted and once each.
        std::string joined;
        for (const std::string& realm : RealmSet(realms)) {
            joined += realm;
        }
        value ^= static_cast<std::size_t>(method) ^ text(joined);
    }
    return value;
}
