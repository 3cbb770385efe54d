/*
 * Takes a copy of a native authentication challenge for the host, so that the accessors answer
 * from the object's own fields and don't go back to the native one. Both initWithNativeChallenge
 * overloads end in the same copying code. Equality and hash treat the realms of a method as a set,
 * and both get that set from RealmSet; a change to what isEqual compares has to be matched in
 * hash, or equal challenges could hash differently.
 */
#include "bindings/objc/VTChallengeImpl.h"

#include <functional>
#include <set>

#include "base/http/Challenge.h"
#include "base/http/CredentialChallengeRequest.h"

namespace {

// Drops order and repeats: "b", "a", "b" and "a", "b" give the same set.
std::set<std::string> RealmSet(const std::vector<std::string>& realms) { return {realms.begin(), realms.end()}; }

}  // namespace

VTChallenge::VTChallenge() : m_pImpl(std::make_unique<Impl>()) {}
VTChallenge::~VTChallenge() = default;

std::shared_ptr<VTChallenge> VTChallenge::Impl::initWithNativeChallenge(const vantorkit::CChallenge* challenge)
{
    if (challenge == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTChallenge> object(new VTChallenge());
    Impl& impl = *object->m_pImpl;
    impl.m_sRealm = challenge->GetRealm();
    impl.m_sHost = challenge->GetHost();
    impl.m_bHashCredentialSupported = challenge->AcceptsHa1();
    impl.m_unFailureCount = challenge->GetFailureCount();
    impl.m_bPortalUserTokenSupported = challenge->AcceptsPortalUserToken();
    impl.m_bAuthTokenSupported = challenge->AcceptsAuthToken();
    impl.m_bUsernamePasswordSupported = challenge->AcceptsPassword();
    // An empty native location is left as nullopt, so the host sees no location rather than an
    // empty string.
    if (!challenge->GetLocation().empty()) {
        impl.m_sLocation = challenge->GetLocation();
    }
    impl.m_unRequestId = challenge->GetId();
    for (const auto& [method, realms] : challenge->GetRealmsByAuthMethod()) {
        // The range is checked before the cast, so m_Realms gets no key outside the enum's range
        // from here; the realms of a kept method stay in native order, repeats included.
        if (method >= VTAuthorizationMethodBasic && method <= VTAuthorizationMethodBearer) {
            impl.m_Realms.emplace(static_cast<VTAuthorizationMethod>(method), realms);
        }
    }
    return object;
}

std::shared_ptr<VTChallenge> VTChallenge::Impl::initWithNativeChallenge(
    const vantorkit::CCredentialChallengeRequest* request)
{
    // The null test has to come first, as GetChallenge is called through the pointer.
    return request == nullptr ? nullptr : initWithNativeChallenge(&request->GetChallenge());
}

std::vector<std::string> VTChallenge::realmsForAuthMethod(VTAuthorizationMethod method) const
{
    // A method that isn't listed and one listed without realms both give an empty list;
    // compareRealms does tell those two apart.
    const auto found = m_pImpl->m_Realms.find(method);
    return found == m_pImpl->m_Realms.end() ? std::vector<std::string>() : found->second;
}

bool VTChallenge::compareRealms(const RealmMap& realms, const RealmMap& withRealms) const
{
    // With equal sizes and unique keys, finding each method of one map in the other proves that
    // both list the same methods, so one pass is enough. Without this test, extra methods in
    // withRealms would go unnoticed.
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
    return m_pImpl->m_sRealm == challenge->m_pImpl->m_sRealm && m_pImpl->m_sHost == challenge->m_pImpl->m_sHost &&
           m_pImpl->m_bHashCredentialSupported == challenge->m_pImpl->m_bHashCredentialSupported &&
           m_pImpl->m_bPortalUserTokenSupported == challenge->m_pImpl->m_bPortalUserTokenSupported &&
           m_pImpl->m_unRequestId == challenge->m_pImpl->m_unRequestId &&
           m_pImpl->m_bAuthTokenSupported == challenge->m_pImpl->m_bAuthTokenSupported &&
           m_pImpl->m_bUsernamePasswordSupported == challenge->m_pImpl->m_bUsernamePasswordSupported &&
           m_pImpl->m_sLocation == challenge->m_pImpl->m_sLocation &&
           compareRealms(m_pImpl->m_Realms, challenge->m_pImpl->m_Realms);
}

std::size_t VTChallenge::hash() const
{
    const std::hash<std::string> text;
    std::size_t value =
        text(m_pImpl->m_sRealm) ^ text(m_pImpl->m_sHost) ^ (m_pImpl->m_sLocation ? text(*m_pImpl->m_sLocation) : 0);
    // Each flag adds 0 or 1, so two set flags cancel out: 1 ^ 1 = 0. Such challenges may share a
    // hash, and isEqual still tells them apart.
    value ^= static_cast<std::size_t>(m_pImpl->m_bHashCredentialSupported) ^
             static_cast<std::size_t>(m_pImpl->m_bPortalUserTokenSupported) ^
             static_cast<std::size_t>(m_pImpl->m_bAuthTokenSupported) ^
             static_cast<std::size_t>(m_pImpl->m_bUsernamePasswordSupported);
    value ^= static_cast<std::size_t>(m_pImpl->m_unRequestId);
    for (const auto& [method, realms] : m_pImpl->m_Realms) {
        // Equality takes each method's realms as a set: so does the hash, sorted and once each.
        std::string joined;
        // Realms "b", "a", "b" are joined as "ab". No separator is added, so "ab", "c" and "a",
        // "bc" both give "abc", which costs a shared hash but not a wrong equality.
        for (const std::string& realm : RealmSet(realms)) {
            joined += realm;
        }
        value ^= static_cast<std::size_t>(method) ^ text(joined);
    }
    return value;
}

std::uint64_t VTChallenge::requestId() const { return m_pImpl->m_unRequestId; }
// The reference points into this object's Impl, so a caller that may outlive the object needs its
// own copy; the same goes for host and location.
const std::string& VTChallenge::realm() const { return m_pImpl->m_sRealm; }
const std::string& VTChallenge::host() const { return m_pImpl->m_sHost; }
bool VTChallenge::hashCredentialSupported() const { return m_pImpl->m_bHashCredentialSupported; }
std::uint64_t VTChallenge::failureCount() const { return m_pImpl->m_unFailureCount; }
bool VTChallenge::portalUserTokenSupported() const { return m_pImpl->m_bPortalUserTokenSupported; }
bool VTChallenge::isAuthTokenSupported() const { return m_pImpl->m_bAuthTokenSupported; }
bool VTChallenge::isUsernamePasswordSupported() const { return m_pImpl->m_bUsernamePasswordSupported; }
const std::optional<std::string>& VTChallenge::location() const { return m_pImpl->m_sLocation; }
