#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/ScratchDirectory.h"
#include "support/TestPKI.h"

namespace platform::security {
namespace {

using vantorkit::test::CertificateSpec;
using vantorkit::test::IssueCertificate;
using vantorkit::test::TestCertificatePtr;

mode_t Mode(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

class KeychainTest : public ::testing::Test {
protected:
    vantorkit::test::CScratchDirectory scratch;
    std::string directory = scratch.File("data/Keychain");
    TestCertificatePtr first = IssueCertificate(CertificateSpec());
    TestCertificatePtr second = IssueCertificate(CertificateSpec());
};

TEST_F(KeychainTest, ItemsOutliveTheObjectInPrivateFiles)
{
    Keychain::PersistentRef identityRef;
    Keychain::PersistentRef certificateRef;
    {
        const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory);
        EXPECT_EQ(Keychain::AtDirectory(directory + "/"), keychain);
        ASSERT_EQ(keychain->Add(first->Identity(), {"issuer one", "tag", kSecAttrAccessibleAfterFirstUnlock},
                                &identityRef),
                  errSecSuccess);
        ASSERT_EQ(keychain->Add(second->Ref(), {"chain", "tag", kSecAttrAccessibleAfterFirstUnlock}, &certificateRef),
                  errSecSuccess);
        EXPECT_EQ(keychain->Add(first->Identity(), {"again", "", ""}, nullptr), errSecDuplicateItem);
    }
    EXPECT_EQ(Mode(directory), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        EXPECT_EQ(Mode(entry.path()), 0600u);
    }
    // A new object reads what the first one wrote.
    const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory);
    Keychain::Match match;
    ASSERT_EQ(keychain->CopyItem(identityRef, &match), errSecSuccess);
    const IdentityRef* identity = std::get_if<IdentityRef>(&match.item);
    ASSERT_NE(identity, nullptr);
    EXPECT_TRUE((*identity)->GetCertificate()->IsEqual(*first->Ref()));
    EXPECT_EQ(EVP_PKEY_eq((*identity)->GetPrivateKey(), first->Key()), 1);
    EXPECT_EQ(match.attributes.label, "issuer one");
    EXPECT_EQ(match.attributes.accessibility, kSecAttrAccessibleAfterFirstUnlock);

    std::vector<Keychain::Match> matches;
    EXPECT_EQ(keychain->CopyMatching(Keychain::ItemClass::kIdentity, std::string("issuer one"), std::nullopt, &matches),
              errSecSuccess);
    EXPECT_EQ(matches.size(), 1u);
    EXPECT_EQ(keychain->CopyMatching(Keychain::ItemClass::kIdentity, std::string("chain"), std::nullopt, &matches),
              errSecItemNotFound);
    EXPECT_EQ(keychain->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt, std::string("tag"), &matches),
              errSecSuccess);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].persistentRef, certificateRef);
    EXPECT_EQ(keychain->CopyMatchingValue(second->Ref(), &match), errSecSuccess);
    // The certificate of an identity is not the identity.
    EXPECT_EQ(keychain->CopyMatchingValue(first->Ref(), &match), errSecItemNotFound);
}

TEST_F(KeychainTest, DeletingRemovesTheItemAndItsFile)
{
    const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory);
    Keychain::PersistentRef identityRef;
    ASSERT_EQ(keychain->Add(first->Identity(), {}, &identityRef), errSecSuccess);
    ASSERT_EQ(keychain->Add(second->Ref(), {}, nullptr), errSecSuccess);
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
    };
    EXPECT_EQ(files(), 3);
    EXPECT_EQ(keychain->DeleteItem(identityRef), errSecSuccess);
    EXPECT_EQ(keychain->DeleteItem(identityRef), errSecItemNotFound);
    EXPECT_EQ(keychain->DeleteItem(Keychain::PersistentRef{'x'}), errSecItemNotFound);
    EXPECT_EQ(files(), 2);
    EXPECT_EQ(keychain->DeleteItems({first->Identity(), second->Ref()}), errSecSuccess);
    EXPECT_EQ(keychain->DeleteItems({second->Ref()}), errSecItemNotFound);
    EXPECT_EQ(files(), 1);
    Keychain::Match match;
    EXPECT_EQ(keychain->CopyItem(identityRef, &match), errSecItemNotFound);
}

TEST_F(KeychainTest, DamagedFilesAreSkipped)
{
    {
        const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory);
        ASSERT_EQ(keychain->Add(first->Ref(), {"kept", "", ""}, nullptr), errSecSuccess);
        ASSERT_EQ(keychain->Add(second->Ref(), {"damaged", "", ""}, nullptr), errSecSuccess);
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text == second->Pem()) {
            std::ofstream(entry.path(), std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nAAAA\n";
        }
    }
    std::vector<Keychain::Match> matches;
    EXPECT_EQ(Keychain::AtDirectory(directory)->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt,
                                                             std::nullopt, &matches),
              errSecSuccess);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].attributes.label, "kept");

    // An index that is cut short or names files outside the directory gives nothing.
    for (const char* index : {"{\"items\": [ {\"id\": \"../../etc/passwd\"",
                              "{\"items\": [{\"id\": \"../../etc/passwd\", \"class\": \"certificate\"}]}"}) {
        std::ofstream(directory + "/index.json", std::ios::trunc) << index;
        EXPECT_EQ(Keychain::AtDirectory(scratch.File("data/Keychain/"))
                      ->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt, std::nullopt, &matches),
                  errSecItemNotFound);
    }
}

}  // namespace
}  // namespace platform::security
