/*
 * Builds the credential objects of the host-facing layer, from a user name with password, domain
 * and HA1 or from tokens, and converts them to the native record. The factories other than init
 * end in one of two builders: initWithUsername, which fills the four user name texts, and
 * Impl::withTokens, which starts from that builder and adds tokens and expiry. Values are kept as
 * optional texts, so nil and empty stay apart in the getters, while nativeUserCredential turns
 * both into an empty text.
 */
#include "bindings/objc/VTUserCredentialImpl.h"

#include "bindings/objc/VTUtilities.h"
#include "provider/http/UserCredential.h"

using vantorkit::objc::WipeString;

namespace {

// Seconds since 1970, truncated towards zero; 0 without a date.
std::int64_t SecondsSince1970(const VTUserCredential::Date& date)
{
    if (!date) {
        return 0;
    }
    // The cast drops the fraction: 1.9 s after the start of 1970 gives 1, and 0.5 s before it
    // gives 0, the same value as no date.
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

}  // namespace

VTUserCredential::VTUserCredential() : m_pImpl(std::make_unique<Impl>()) {}

// The body runs before m_pImpl is destroyed, so the texts are still there to wipe; freeing a
// string does not by itself clear its bytes. A new secret field in Impl has to join this list.
VTUserCredential::~VTUserCredential()
{
    Impl& impl = *m_pImpl;
    // The list holds pointers because an initializer list copies its elements: a list of texts
    // would hold copies of the secrets and leave the originals untouched.
    for (Text* secret :
         {&impl.m_sPassword, &impl.m_sHa1String, &impl.m_sPortalUserToken, &impl.m_sAccessToken, &impl.m_sIdToken}) {
        // A nil text has no string to dereference.
        if (*secret) {
            WipeString(**secret);
        }
    }
}

// Yields null, so an object comes only from the factories that take a user name or a token.
std::shared_ptr<VTUserCredential> VTUserCredential::init() { return nullptr; }

// Keeps the four texts as given, nil included, and leaves the tokens and the expiry nil. The texts
// arrive by value and are moved into place.
std::shared_ptr<VTUserCredential> VTUserCredential::initWithUsername(Text username, Text password, Text domain,
                                                                     Text ha1String)
{
    std::shared_ptr<VTUserCredential> credential(new VTUserCredential());
    Impl& impl = *credential->m_pImpl;
    impl.m_sUsername = std::move(username);
    impl.m_sPassword = std::move(password);
    impl.m_sDomain = std::move(domain);
    impl.m_sHa1String = std::move(ha1String);
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::Impl::withTokens(Text portalUserToken, Text accessToken,
                                                                     Date expiry, Text idToken)
{
    // These are empty texts, not nil: after initWithAccessToken("abc"), username() gives "" while
    // portalUserToken() gives nil.
    std::shared_ptr<VTUserCredential> credential =
        initWithUsername(std::string(), std::string(), std::string(), std::string());
    Impl& impl = *credential->m_pImpl;
    impl.m_sPortalUserToken = std::move(portalUserToken);
    impl.m_sAccessToken = std::move(accessToken);
    impl.m_CredentialExpiry = expiry;
    impl.m_sIdToken = std::move(idToken);
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithAccessToken(Text accessToken)
{
    // What the caller did not give is passed as nullopt, so the portal token, the expiry and the
    // id token read as nil.
    return Impl::withTokens(std::nullopt, std::move(accessToken), std::nullopt, std::nullopt);
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithAccessToken(Text accessToken, Date expiry)
{
    return Impl::withTokens(std::nullopt, std::move(accessToken), expiry, std::nullopt);
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithPortalUserToken(Text portalUserToken)
{
    return Impl::withTokens(std::move(portalUserToken), std::nullopt, std::nullopt, std::nullopt);
}

// The domain and the HA1 become empty texts here, whereas a nil passed to the longer overloads is
// kept as nil.
std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password)
{
    return initWithUsername(std::move(username), std::move(password), std::string(), std::string());
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain)
{
    return initWithUsername(std::move(username), std::move(password), std::move(domain), std::string());
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain,
                                                                           Text ha1String)
{
    return initWithUsername(std::move(username), std::move(password), std::move(domain), std::move(ha1String));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain,
                                                                           Text ha1String, Date expiry)
{
    std::shared_ptr<VTUserCredential> credential =
        initWithUsername(std::move(username), std::move(password), std::move(domain), std::move(ha1String));
    // Set afterwards because initWithUsername takes no expiry.
    credential->m_pImpl->m_CredentialExpiry = expiry;
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken)
{
    return initWithAccessToken(std::move(accessToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken, Date expiry)
{
    return initWithAccessToken(std::move(accessToken), expiry);
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken, Date expiry,
                                                                              Text idToken)
{
    // Calls the builder directly, since neither initWithAccessToken overload takes an id token.
    return Impl::withTokens(std::nullopt, std::move(accessToken), expiry, std::move(idToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithPortalUserToken(Text portalUserToken)
{
    return initWithPortalUserToken(std::move(portalUserToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithPortalUserToken(Text portalUserToken, Date expiry)
{
    // Calls the builder directly because initWithPortalUserToken takes no expiry.
    return Impl::withTokens(std::move(portalUserToken), std::nullopt, expiry, std::nullopt);
}

std::shared_ptr<vantorkit::CUserCredential> VTUserCredential::Impl::nativeUserCredential(const VTUserCredential& object)
{
    // Allocated once and never freed, so the reference stays valid even while other statics are
    // destroyed at exit.
    static const std::string& kEmpty = *new std::string();
    const Impl& impl = *object.m_pImpl;
    // value_or returns a copy, which is acceptable for the user name and the domain. For the
    // secrets the conditional has a const string on both sides and so yields a reference to the
    // stored text, which avoids a temporary copy that nothing would wipe. The fifth argument is
    // empty for every credential.
    return std::make_shared<vantorkit::CUserCredential>(
        impl.m_sUsername.value_or(kEmpty), impl.m_sPassword ? *impl.m_sPassword : kEmpty,
        impl.m_sDomain.value_or(kEmpty), impl.m_sHa1String ? *impl.m_sHa1String : kEmpty, kEmpty,
        impl.m_sPortalUserToken ? *impl.m_sPortalUserToken : kEmpty,
        impl.m_sAccessToken ? *impl.m_sAccessToken : kEmpty, SecondsSince1970(impl.m_CredentialExpiry),
        impl.m_sIdToken ? *impl.m_sIdToken : kEmpty);
}

// The same record through its base type; the conversion needs the full class from
// UserCredential.h, as the Impl header only declares it.
std::shared_ptr<vantorkit::ICredential> VTUserCredential::Impl::nativeCredential(const VTUserCredential& object)
{
    return nativeUserCredential(object);
}

VTUserCredential::Text VTUserCredential::username() const { return m_pImpl->m_sUsername; }
VTUserCredential::Text VTUserCredential::password() const { return m_pImpl->m_sPassword; }
VTUserCredential::Text VTUserCredential::domain() const { return m_pImpl->m_sDomain; }
VTUserCredential::Text VTUserCredential::ha1String() const { return m_pImpl->m_sHa1String; }
VTUserCredential::Text VTUserCredential::portalUserToken() const { return m_pImpl->m_sPortalUserToken; }
VTUserCredential::Text VTUserCredential::accessToken() const { return m_pImpl->m_sAccessToken; }
VTUserCredential::Text VTUserCredential::idToken() const { return m_pImpl->m_sIdToken; }
VTUserCredential::Date VTUserCredential::credentialExpiry() const { return m_pImpl->m_CredentialExpiry; }
