// The store on disk: the trust store's DER files, replaced as a whole, and the
// client identity in the keychain with its references in the user defaults.
#include "provider/certificate/apple/VTAppleCertificateStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/BackupExclusion.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "support/CapturingLogSink.h"
#include "support/ScratchDirectory.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using platform::security::Keychain;

mode_t Mode(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Certificates {
    test::TestCertificatePtr authority = test::IssueAuthority("/O=Kit Test/CN=Store CA");
    test::TestCertificatePtr other = test::IssueAuthority("/O=Kit Test/CN=Other CA");
    test::TestCertificatePtr client = Client("/CN=store client", 1);
    test::TestCertificatePtr second = Client("/CN=second client", 2);

    test::TestCertificatePtr Client(const std::string& subject, int variant)
    {
        test::CertificateSpec spec;
        spec.subject = subject;
        spec.key = {test::KeyKind::kEC, 256, variant};
        return test::IssueCertificate(spec, authority.get());
    }
};

Certificates& Certs()
{
    static Certificates* certificates = new Certificates();
    return *certificates;
}

class CertificateStoreTest : public ::testing::Test {
protected:
    test::CCapturingLogSink log;
    test::CScratchDirectory scratch;
    std::string data = scratch.File("data");
    std::shared_ptr<VTAppleCertificateStore> store = VTAppleCertificateStore::initWithDataDirectory(data);

    std::vector<std::string> DerFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(store->certificateStoreDirectoryURL())) {
            if (entry.path().extension() == ".der") {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }
};

TEST_F(CertificateStoreTest, EachAddReplacesTheTrustStore)
{
    EXPECT_EQ(store->certificateStoreDirectoryURL(), data + "/TrustStore");
    EXPECT_FALSE(store->derFormattedCertificates().has_value());
    EXPECT_FALSE(store->certificates().has_value());

    std::shared_ptr<const platform::foundation::NSError> error;
    ASSERT_TRUE(store->addCertificates({Certs().authority->Pem(), Certs().other->Pem()}, &error));
    EXPECT_EQ(DerFiles().size(), 2u);
    ASSERT_TRUE(store->addCertificates({Certs().other->Pem()}, &error));
    EXPECT_EQ(error, nullptr);
    const std::vector<std::string> files = DerFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Mode(store->certificateStoreDirectoryURL()), 0700u);
    EXPECT_EQ(Mode(files.front()), 0600u);
    EXPECT_EQ(store->derFormattedCertificates(),
              std::optional<std::vector<std::vector<std::uint8_t>>>({Certs().other->Der()}));
    EXPECT_EQ(store->certificates(), std::optional<std::vector<std::string>>({Certs().other->Pem()}));
    // Left out of backups where the file system keeps the mark.
    const std::optional<bool> excluded = platform::foundation::IsExcludedFromBackup(store->certificateStoreDirectoryURL());
    EXPECT_TRUE(excluded.value_or(true));
    EXPECT_EQ(excluded.has_value(), log.Matching("Failed to exclude Trust store from backing up").empty());

    // Only visible ".der" files count, whatever they hold; a new store reads them.
    scratch.Write("data/TrustStore/notes.txt", "not a certificate");
    scratch.Write("data/TrustStore/.hidden.der", "hidden");
    scratch.Write("data/TrustStore/x.der", "any content");
    const auto reread = VTAppleCertificateStore::initWithDataDirectory(data)->derFormattedCertificates();
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->size(), 2u);
    EXPECT_EQ(store->retrieveCertificatesFileNames().size(), 2u);
    // The first store keeps what it read until it changes the store.
    EXPECT_EQ(store->derFormattedCertificates()->size(), 1u);

    ASSERT_TRUE(store->addCertificates({}, &error));
    EXPECT_TRUE(store->certificateStoreDirectoryURLExists());
    EXPECT_EQ(store->derFormattedCertificates(),
              std::optional<std::vector<std::vector<std::uint8_t>>>(std::vector<std::vector<std::uint8_t>>()));
    EXPECT_TRUE(store->deleteCertificates());
    EXPECT_FALSE(store->certificateStoreDirectoryURLExists());
    EXPECT_TRUE(store->deleteCertificates());
}

TEST_F(CertificateStoreTest, ANonCertificateLeavesTheStoreEmpty)
{
    const std::string notDer = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    for (const std::string& bad : {std::string("no certificate"), notDer}) {
        ASSERT_TRUE(store->addCertificates({Certs().authority->Pem()}, nullptr));
        std::shared_ptr<const platform::foundation::NSError> error;
        EXPECT_FALSE(store->addCertificates({Certs().other->Pem(), bad}, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), "com.norvane.vantor.certificatestore");
        EXPECT_EQ(error->code(), 2);
        EXPECT_EQ(error->localizedDescription(), "Invalid/Corrupted certificate or unsupported encoding type.. ");
        EXPECT_EQ(error->userInfo().count(platform::foundation::NSUnderlyingErrorKey), 0u);
        EXPECT_FALSE(store->certificateStoreDirectoryURLExists());
        EXPECT_FALSE(store->derFormattedCertificates().has_value());
    }
    EXPECT_EQ(log.Matching("-[VTAppleCertificateStore addCertificates:error:] Invalid certificate file detected").size(),
              2u);
}

TEST_F(CertificateStoreTest, ClientIdentityRoundTripsThroughTheKeychain)
{
    const CertificateArray chain{Certs().client->Ref(), Certs().authority->Ref()};
    std::shared_ptr<const platform::foundation::NSError> error;
    ASSERT_TRUE(store->saveClientIdentity(Certs().client->Identity(), chain, &error));
    EXPECT_EQ(error, nullptr);

    // Another store on the directory, as after a restart, finds the identity and its chain.
    const auto later = VTAppleCertificateStore::initWithDataDirectory(data);
    platform::security::IdentityRef identity;
    std::optional<CertificateArray> loaded;
    ASSERT_TRUE(later->loadClientIdentity(&identity, &loaded, &error));
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->GetCertificate()->IsEqual(*Certs().client->Ref()));
    EXPECT_EQ(EVP_PKEY_eq(identity->GetPrivateKey(), Certs().client->Key()), 1);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_TRUE((*loaded)[1]->IsEqual(*Certs().authority->Ref()));

    // Private files only, and the private key nowhere in the clear.
    std::istringstream keyPem(Certs().client->KeyPem());
    std::vector<std::string> keyLines;
    for (std::string line; std::getline(keyPem, line);) {
        if (line.rfind("-----", 0) != 0) {
            keyLines.push_back(line);
        }
    }
    EXPECT_EQ(Mode(data + "/Keychain"), 0700u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (entry.is_directory()) {
            continue;
        }
        ++files;
        EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
        const std::string text = ReadFile(entry.path());
        EXPECT_EQ(text.find("BEGIN PRIVATE KEY"), std::string::npos) << entry.path();
        for (const std::string& line : keyLines) {
            EXPECT_EQ(text.find(line), std::string::npos) << entry.path() << " holds the key in the clear";
        }
    }
    // The identity, the chain's two certificates, the keychain's index, the user defaults.
    EXPECT_EQ(files, 5u);

    EXPECT_TRUE(later->deleteClientIdentityWithError(&error));
    EXPECT_FALSE(store->loadClientIdentity(&identity, &loaded, &error));
    std::vector<Keychain::Match> matches;
    for (const auto itemClass : {Keychain::ItemClass::kIdentity, Keychain::ItemClass::kCertificate}) {
        EXPECT_EQ(store->GetKeychain()->CopyMatching(itemClass, std::nullopt, std::nullopt, &matches),
                  platform::security::errSecItemNotFound);
    }
    EXPECT_FALSE(store->GetUserDefaults()->arrayForKey(VTAppleCertificateStore::kCertificateChainReferencesKey));
    // Deleting when nothing is saved succeeds.
    EXPECT_TRUE(store->deleteClientIdentityWithError(&error));
}

TEST_F(CertificateStoreTest, ChainsCutShortAndKeychainCopiesWithAnotherAccessibility)
{
    // Kept before with another accessibility: deleted and added again.
    Keychain::PersistentRef old;
    ASSERT_EQ(store->GetKeychain()->Add(Certs().second->Identity(),
                                        {"", "", platform::security::kSecAttrAccessibleWhenUnlocked}, &old),
              platform::security::errSecSuccess);
    std::shared_ptr<const platform::foundation::NSError> error;
    // A chain whose second certificate cannot be kept keeps its first one.
    ASSERT_TRUE(store->saveClientIdentity(Certs().second->Identity(), CertificateArray{Certs().second->Ref(), nullptr},
                                          &error));
    Keychain::Match match;
    ASSERT_EQ(store->GetKeychain()->CopyMatchingValue(Certs().second->Identity(), &match),
              platform::security::errSecSuccess);
    EXPECT_EQ(match.attributes.accessibility, platform::security::kSecAttrAccessibleAfterFirstUnlock);
    EXPECT_NE(match.persistentRef, old);
    EXPECT_EQ(store->GetUserDefaults()->arrayForKey(VTAppleCertificateStore::kCertificateChainReferencesKey)->size(),
              1u);

    // Without a chain the identity's certificate is its chain.
    ASSERT_TRUE(store->saveClientIdentity(Certs().client->Identity(), std::nullopt, &error));
    EXPECT_FALSE(store->GetUserDefaults()->arrayForKey(VTAppleCertificateStore::kCertificateChainReferencesKey));
    platform::security::IdentityRef identity;
    std::optional<CertificateArray> chain;
    ASSERT_TRUE(store->loadClientIdentity(&identity, &chain, &error));
    ASSERT_EQ(chain->size(), 1u);
    EXPECT_TRUE(chain->front()->IsEqual(*Certs().client->Ref()));

    // A chain whose first certificate cannot be kept fails with the keychain's status.
    EXPECT_FALSE(store->saveClientIdentity(Certs().client->Identity(), CertificateArray{nullptr}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSOSStatusErrorDomain");
    EXPECT_EQ(error->code(), platform::security::errSecParam);
}

TEST_F(CertificateStoreTest, AFailedSaveLeavesTheUserDefaultsAsTheyWere)
{
    std::shared_ptr<const platform::foundation::NSError> error;
    ASSERT_TRUE(store->saveClientIdentity(Certs().client->Identity(),
                                          CertificateArray{Certs().client->Ref(), Certs().authority->Ref()}, &error));
    const auto identityReference = store->GetUserDefaults()->dataForKey(VTAppleCertificateStore::kIdentityReferenceKey);
    const auto chainReferences =
        store->GetUserDefaults()->arrayForKey(VTAppleCertificateStore::kCertificateChainReferencesKey);
    ASSERT_TRUE(identityReference && chainReferences);

    // The defaults file cannot be replaced while a directory stands in its way.
    const std::string defaults = data + "/UserDefaults.json";
    const std::string aside = data + "/UserDefaults.aside";
    std::filesystem::rename(defaults, aside);
    std::filesystem::create_directory(defaults);
    EXPECT_FALSE(store->saveClientIdentity(Certs().second->Identity(), std::nullopt, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 3);
    // The file system's failure underneath.
    const auto underlying = error->userInfo().find(platform::foundation::NSUnderlyingErrorKey);
    ASSERT_NE(underlying, error->userInfo().end());
    const auto& reason = std::get<std::shared_ptr<const platform::foundation::NSError>>(underlying->second);
    EXPECT_EQ(reason->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->localizedDescription(), "Software internal error.. " + reason->localizedDescription());
    EXPECT_EQ(store->GetUserDefaults()->dataForKey(VTAppleCertificateStore::kIdentityReferenceKey), identityReference);
    EXPECT_EQ(store->GetUserDefaults()->arrayForKey(VTAppleCertificateStore::kCertificateChainReferencesKey),
              chainReferences);
    std::filesystem::remove(defaults);
    std::filesystem::rename(aside, defaults);
}

TEST_F(CertificateStoreTest, TheKeyIsEncryptedUnderTheConfiguredPassword)
{
    const auto configured = VTAppleCertificateStore::initWithDataDirectory(scratch.File("configured"), "host password");
    std::shared_ptr<const platform::foundation::NSError> error;
    ASSERT_TRUE(configured->saveClientIdentity(Certs().client->Identity(), std::nullopt, &error));
    platform::security::IdentityRef identity;
    std::optional<CertificateArray> chain;
    // The default password does not open it; the configured one does.
    EXPECT_FALSE(VTAppleCertificateStore::initWithDataDirectory(scratch.File("configured"))
                     ->loadClientIdentity(&identity, &chain, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), platform::security::errSecItemNotFound);
    EXPECT_TRUE(VTAppleCertificateStore::initWithDataDirectory(scratch.File("configured"), "host password")
                    ->loadClientIdentity(&identity, &chain, &error));
    // An empty password stands for the default one.
    ASSERT_TRUE(store->saveClientIdentity(Certs().client->Identity(), std::nullopt, &error));
    EXPECT_TRUE(VTAppleCertificateStore::initWithDataDirectory(data, "")->loadClientIdentity(&identity, &chain, &error));
}

}  // namespace
}  // namespace vantorkit
