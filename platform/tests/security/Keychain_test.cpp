/*
 * Checks that a keychain directory carries items from one object to the next, and that what it
 * holds on disk stays private. Each test gets a scratch directory and two freshly issued
 * certificates from the fixture, adds them as identities or plain certificates, and then reads
 * them back through lookups or looks at the files directly. Reopening matters: while a test still
 * holds a keychain, asking for its directory gives the same object, so tests that want the files
 * read anew let the first object go out of scope before they open the directory again.
 */
#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"
#include "support/TestPKI.h"

namespace platform::security {
namespace {

using vantorkit::test::CertificateSpec;
using vantorkit::test::IssueCertificate;
using vantorkit::test::TestCertificatePtr;

constexpr char kPassphrase[] = "keychain test passphrase";

// Masks off the file type bits so that the result compares directly with values such as 0700. If
// stat fails, the check is recorded but the test goes on with the zeroed struct, so the result is
// 0.
mode_t Mode(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

class KeychainTest : public ::testing::Test {
protected:
    // Must stay the first member: the next one builds its path from it, and members are
    // initialized in the order of declaration.
    vantorkit::test::CScratchDirectory scratch;
    std::string directory = scratch.File("data/Keychain");
    // Both come from the same default specification, yet the tests need them to differ: one is
    // looked up, deleted or damaged while the other is left as it was.
    TestCertificatePtr first = IssueCertificate(CertificateSpec());
    TestCertificatePtr second = IssueCertificate(CertificateSpec());
};

TEST_F(KeychainTest, ItemsOutliveTheObjectInPrivateFiles)
{
    Keychain::PersistentRef identityRef;
    Keychain::PersistentRef certificateRef;
    {
        const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory, kPassphrase);
        // A trailing slash must not lead to a second object for the same directory, which would
        // keep its own view of the same files.
        EXPECT_EQ(Keychain::AtDirectory(directory + "/", kPassphrase), keychain);
        ASSERT_EQ(keychain->Add(first->Identity(), {"issuer one", "tag", kSecAttrAccessibleAfterFirstUnlock},
                                &identityRef),
                  errSecSuccess);
        ASSERT_EQ(keychain->Add(second->Ref(), {"chain", "tag", kSecAttrAccessibleAfterFirstUnlock}, &certificateRef),
                  errSecSuccess);
        // The label and tag differ from the first call, so it is the item itself that makes a
        // duplicate, not its attributes. The null last argument means that the caller wants no
        // reference back.
        EXPECT_EQ(keychain->Add(first->Identity(), {"again", "", ""}, nullptr), errSecDuplicateItem);
    }
    EXPECT_EQ(Mode(directory), 0700u);
    // Covers the index file as well as the item files, since they lie side by side in the
    // directory.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        EXPECT_EQ(Mode(entry.path()), 0600u);
    }
    // A new object reads what the first one wrote.
    const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory, kPassphrase);
    Keychain::Match match;
    ASSERT_EQ(keychain->CopyItem(identityRef, &match), errSecSuccess);
    // The item is a variant, and get_if gives null when it holds the other kind. The assertion
    // below then stops the test before the pointer is used.
    const IdentityRef* identity = std::get_if<IdentityRef>(&match.item);
    ASSERT_NE(identity, nullptr);
    EXPECT_TRUE((*identity)->GetCertificate()->IsEqual(*first->Ref()));
    // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and a negative number when it
    // cannot compare them, so the test asks for exactly 1.
    EXPECT_EQ(EVP_PKEY_eq((*identity)->GetPrivateKey(), first->Key()), 1);
    EXPECT_EQ(match.attributes.label, "issuer one");
    EXPECT_EQ(match.attributes.accessibility, kSecAttrAccessibleAfterFirstUnlock);

    std::vector<Keychain::Match> matches;
    // The two optional arguments narrow the search by label and by tag, and nullopt leaves that
    // one out.
    EXPECT_EQ(keychain->CopyMatching(Keychain::ItemClass::kIdentity, std::string("issuer one"), std::nullopt, &matches),
              errSecSuccess);
    EXPECT_EQ(matches.size(), 1u);
    // The label exists but belongs to the certificate, so a search among identities must miss it.
    EXPECT_EQ(keychain->CopyMatching(Keychain::ItemClass::kIdentity, std::string("chain"), std::nullopt, &matches),
              errSecItemNotFound);
    // Both stored items carry this tag, and the class alone narrows the answer to one. The vector
    // is reused from the searches above, so a size of 1 also shows that results do not pile up.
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
    const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory, kPassphrase);
    Keychain::PersistentRef identityRef;
    ASSERT_EQ(keychain->Add(first->Identity(), {}, &identityRef), errSecSuccess);
    ASSERT_EQ(keychain->Add(second->Ref(), {}, nullptr), errSecSuccess);
    // Counts the directory entries afresh at each call, so it can be used before and after a
    // deletion.
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
    };
    // Two item files and the index. The count then falls to 2 and to 1 as items go, and the index
    // remains when no item is left.
    EXPECT_EQ(files(), 3);
    EXPECT_EQ(keychain->DeleteItem(identityRef), errSecSuccess);
    EXPECT_EQ(keychain->DeleteItem(identityRef), errSecItemNotFound);
    // A reference that was never handed out is answered like one whose item is gone.
    EXPECT_EQ(keychain->DeleteItem(Keychain::PersistentRef{'x'}), errSecItemNotFound);
    EXPECT_EQ(files(), 2);
    // The identity was already deleted above, so one match among the given items is enough for
    // success. The next call matches none and reports that.
    EXPECT_EQ(keychain->DeleteItems({first->Identity(), second->Ref()}), errSecSuccess);
    EXPECT_EQ(keychain->DeleteItems({second->Ref()}), errSecItemNotFound);
    EXPECT_EQ(files(), 1);
    Keychain::Match match;
    EXPECT_EQ(keychain->CopyItem(identityRef, &match), errSecItemNotFound);
}

TEST_F(KeychainTest, DamagedFilesAreSkipped)
{
    {
        // The block ends the test's hold on this object, so the later call to AtDirectory reads
        // the damaged file instead of returning the living object.
        const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory, kPassphrase);
        ASSERT_EQ(keychain->Add(first->Ref(), {"kept", "", ""}, nullptr), errSecSuccess);
        ASSERT_EQ(keychain->Add(second->Ref(), {"damaged", "", ""}, nullptr), errSecSuccess);
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A certificate's file holds exactly its PEM text, which is how the right file is found
        // without knowing its name.
        if (text == second->Pem()) {
            // Leaves a BEGIN line with no END line, so there is no complete PEM block to read. The
            // temporary stream closes the file at the end of the statement.
            std::ofstream(entry.path(), std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nAAAA\n";
        }
    }
    std::vector<Keychain::Match> matches;
    EXPECT_EQ(Keychain::AtDirectory(directory, kPassphrase)->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt,
                                                             std::nullopt, &matches),
              errSecSuccess);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].attributes.label, "kept");

    // An index that is cut short or names files outside the directory gives nothing...
    // ... as does one nested past the JSON reader's limit.
    const std::string deep = "{\"items\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    // The first text breaks off inside an object. The second is well-formed, so only its path can
    // be the reason to refuse it. The third has 5000 opening and 5000 closing brackets, so only
    // its depth can be. The certificate labelled "kept" was stored in this directory, yet it is
    // not found once the index no longer names it.
    for (const std::string& index : {std::string("{\"items\": [ {\"id\": \"../../etc/passwd\""),
                                    std::string("{\"items\": [{\"id\": \"../../etc/passwd\", \"class\": \"certificate\"}]}"),
                                    deep}) {
        std::ofstream(directory + "/index.json", std::ios::trunc) << index;
        EXPECT_EQ(Keychain::AtDirectory(scratch.File("data/Keychain/"), kPassphrase)
                      ->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt, std::nullopt, &matches),
                  errSecItemNotFound);
    }
}

// The lines of a PEM text between its BEGIN and END lines.
std::vector<std::string> Body(const std::string& pem)
{
    std::vector<std::string> lines;
    std::istringstream stream(pem);
    for (std::string line; std::getline(stream, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test that drops the BEGIN and END lines.
        if (!line.empty() && line.rfind("-----", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(KeychainTest, PrivateKeysAreKeptOnlyEncryptedUnderThePassphrase)
{
    // The checks below run this program on the stored file, so the requirement comes before any
    // work.
    KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
    Keychain::PersistentRef identityRef;
    {
        const std::shared_ptr<Keychain> keychain = Keychain::AtDirectory(directory, kPassphrase);
        ASSERT_EQ(keychain->Add(first->Identity(), {"identity", "", kSecAttrAccessibleAfterFirstUnlock}, &identityRef),
                  errSecSuccess);
        ASSERT_EQ(keychain->Add(second->Ref(), {"certificate", "", ""}, nullptr), errSecSuccess);
    }
    std::string identityFile;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Looks for each line of the plain key by itself, so even a part of it, or the same text
        // under another header, would be noticed.
        for (const std::string& line : Body(first->KeyPem())) {
            EXPECT_EQ(text.find(line), std::string::npos) << entry.path() << " holds the key in the clear";
        }
        // The header of an encrypted key does not contain this text, because the word ENCRYPTED
        // stands between BEGIN and PRIVATE.
        EXPECT_EQ(text.find("BEGIN PRIVATE KEY"), std::string::npos) << entry.path();
        if (text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos) {
            identityFile = entry.path().string();
        }
    }
    // Stays empty if no file has the encrypted header. Stopping here keeps the program from being
    // run on an empty path.
    ASSERT_FALSE(identityFile.empty());
    // The openssl program opens the key with the passphrase, and only with it.
    EXPECT_EQ(vantorkit::test::RunProgram({vantorkit::test::kOpensslPath, "pkey", "-in", identityFile, "-passin",
                                           std::string("pass:") + kPassphrase}),
              first->KeyPem());
    EXPECT_FALSE(vantorkit::test::RunProgram(
        {vantorkit::test::kOpensslPath, "pkey", "-in", identityFile, "-passin", "pass:another passphrase"}));

    // Under another passphrase the identity is left out, the certificate still read;
    // the right passphrase finds it again.
    Keychain::Match match;
    std::vector<Keychain::Match> matches;
    const std::shared_ptr<Keychain> other = Keychain::AtDirectory(directory, "another passphrase");
    EXPECT_EQ(other->CopyItem(identityRef, &match), errSecItemNotFound);
    EXPECT_EQ(other->CopyMatching(Keychain::ItemClass::kCertificate, std::nullopt, std::nullopt, &matches),
              errSecSuccess);
    const std::shared_ptr<Keychain> same = Keychain::AtDirectory(directory, kPassphrase);
    // While one object for the directory is held, a call with a different passphrase returns that
    // same object and the new passphrase takes effect on it. That is why the identity missing
    // above can be read below.
    EXPECT_EQ(same, other);
    ASSERT_EQ(same->CopyItem(identityRef, &match), errSecSuccess);
    EXPECT_EQ(EVP_PKEY_eq(std::get<IdentityRef>(match.item)->GetPrivateKey(), first->Key()), 1);

    // Without a passphrase no identity is added.
    const std::shared_ptr<Keychain> unprotected = Keychain::AtDirectory(scratch.File("other"), "");
    EXPECT_EQ(unprotected->Add(first->Identity(), {}, nullptr), errSecParam);
    // A certificate carries no private key, so there is nothing to encrypt and it is accepted
    // where the identity was refused.
    EXPECT_EQ(unprotected->Add(first->Ref(), {}, nullptr), errSecSuccess);
}

}  // namespace
}  // namespace platform::security
