/*
 * Checks what a VTUserCredential hands over when it is turned into a CUserCredential, and what its
 * description gives away. The tests make credentials through the factory methods, convert them
 * through Impl and read the record back. Passwords and hashes must be readable only after
 * decryption, and an expiry must arrive as whole seconds. The last test searches the descriptions
 * of credentials and configurations for secrets planted in them.
 */
#include "bindings/objc/VTUserCredentialImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalvorn/VTClientConfiguration.h"
#include "kalvorn/VTUserConfiguration.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/http/UserCredential.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A secret must not appear in the record's plain fields, nor in the bytes it keeps.
void ExpectNowhereInClear(const CUserCredential& record, const std::string& secret)
{
    // The kept bytes are searched as a whole, so the secret is found even with other bytes around
    // it.
    EXPECT_EQ(record.GetPassword().GetEncryptedData().View().find(secret), std::string::npos);
    EXPECT_EQ(record.GetHa1().GetEncryptedData().View().find(secret), std::string::npos);
    // The braces copy the strings into a list that lives as long as the loop, so it does not
    // matter whether the getters return values or references.
    for (const std::string& field : {record.GetUserName(), record.GetDomain(), record.GetNegotiateToken(),
                                     record.GetPortalUserToken(), record.GetAccessToken(), record.GetIdToken()}) {
        EXPECT_EQ(field.find(secret), std::string::npos);
    }
}

TEST(VTUserCredential, PasswordAndHa1ReachTheRecordOnlyEncrypted)
{
    const auto credential = VTUserCredential::credentialWithUsername("bob", "pa55word", "corp");
    const std::shared_ptr<CUserCredential> record = VTUserCredential::Impl::nativeUserCredential(*credential);
    EXPECT_EQ(record->GetUserName(), "bob");
    EXPECT_EQ(record->GetDomain(), "corp");
    EXPECT_EQ(record->GetPassword().GetDecryptedData().View(), "pa55word");
    EXPECT_TRUE(record->GetHa1().IsEmpty());
    ExpectNowhereInClear(*record, "pa55word");

    // Without a password or a domain the record is expected to hold an empty password and an empty
    // domain string; only the hash is filled.
    const auto digest = VTUserCredential::credentialWithUsername("bob", std::nullopt, std::nullopt, "0123abcd");
    const std::shared_ptr<CUserCredential> digestRecord = VTUserCredential::Impl::nativeUserCredential(*digest);
    EXPECT_TRUE(digestRecord->GetPassword().IsEmpty());
    EXPECT_EQ(digestRecord->GetHa1().GetDecryptedData().View(), "0123abcd");
    ExpectNowhereInClear(*digestRecord, "0123abcd");
    EXPECT_EQ(digestRecord->GetDomain(), "");
}

TEST(VTUserCredential, TokensAndExpiryInWholeSecondsSince1970)
{
    // A default-made time point is the clock's zero, so the offsets below are the expected seconds
    // themselves.
    const Clock::time_point epoch;
    // 1900 ms must become 1: the fraction is dropped, not rounded up to 2.
    const auto token = VTUserCredential::credentialWithAccessToken("access", epoch + 1900ms, "id");
    EXPECT_EQ(token->username(), "");
    EXPECT_EQ(token->password(), "");
    const std::shared_ptr<CUserCredential> record = VTUserCredential::Impl::nativeUserCredential(*token);
    EXPECT_EQ(record->GetAccessToken(), "access");
    EXPECT_EQ(record->GetIdToken(), "id");
    EXPECT_EQ(record->GetAccessTokenExpiry(), 1);
    EXPECT_STREQ(GetCredentialKind(*record), "Bearer");

    // A token without an expiry is expected to give 0.
    EXPECT_EQ(VTUserCredential::Impl::nativeUserCredential(*VTUserCredential::credentialWithAccessToken("access"))
                  ->GetAccessTokenExpiry(),
              0);
    // Before the epoch the fraction is dropped towards zero too: -1900 ms gives -1, where rounding
    // down would give -2.
    EXPECT_EQ(
        VTUserCredential::Impl::nativeUserCredential(*VTUserCredential::credentialWithAccessToken("a", epoch - 1900ms))
            ->GetAccessTokenExpiry(),
        -1);
    const auto portal = VTUserCredential::credentialWithPortalUserToken("portal", epoch + 42s);
    EXPECT_EQ(VTUserCredential::Impl::nativeUserCredential(*portal)->GetPortalUserToken(), "portal");
    EXPECT_EQ(VTUserCredential::Impl::nativeCredential(*portal)->GetAccessTokenExpiry(), 42);
    const auto expiring = VTUserCredential::Impl::nativeUserCredential(
        *VTUserCredential::credentialWithUsername("u", "p", "d", "h", epoch + 7s));
    EXPECT_EQ(expiring->GetAccessTokenExpiry(), 7);
    // A missing token reaches the record as an empty string.
    EXPECT_EQ(VTUserCredential::Impl::nativeUserCredential(*VTUserCredential::initWithPortalUserToken(std::nullopt))
                  ->GetPortalUserToken(),
              "");
}

// The plain init gives null, so callers have to use a factory that takes the credential's content.
TEST(VTUserCredential, InitIsRefused) { EXPECT_EQ(VTUserCredential::init(), nullptr); }

TEST(VTUserCredential, NoDescriptionNamesASecret)
{
    // Each secret planted here and below contains the word "secret", and the user name and domain
    // do not, so one search covers them all.
    const auto credentials = {
        VTUserCredential::credentialWithUsername("user", "secret-1", "domain", "secret-2", Clock::now()),
        VTUserCredential::credentialWithAccessToken("secret-3", Clock::now(), "secret-4"),
        VTUserCredential::credentialWithPortalUserToken("secret-5"),
    };
    const auto policy = VTSecurityPolicyConfiguration::init();
    policy->setCertificateStorePassword("secret-6");
    const auto client = VTClientConfiguration::initWithDataDirectory("/data");
    client->setSecurityPolicyConfiguration(policy);
    std::vector<std::string> descriptions{policy->description(), client->description(),
                                          VTUserConfiguration::init()->description(),
                                          VTHTTPUserConfiguration::init()->description()};
    for (const auto& credential : credentials) {
        descriptions.push_back(credential->description());
    }
    for (const std::string& description : descriptions) {
        SCOPED_TRACE(description);
        EXPECT_EQ(description.find("secret"), std::string::npos);
        // The default password need not contain the word searched for above, so it gets a search
        // of its own.
        EXPECT_EQ(description.find(CSecurityPolicyConfiguration::kDefaultCertificateStorePassword), std::string::npos);
    }
}

}  // namespace
}  // namespace vantorkit
