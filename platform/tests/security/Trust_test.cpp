/*
 * Checks how certificate chains are judged against the system trust store, private anchors,
 * policies and revocation lists. The fixture issues a root, an intermediate and a server
 * certificate below it, plus an unrelated root, and its helper turns a chain into a trust object
 * to evaluate. A scoped store decides what the system trusts, through a file named by an
 * environment variable, and several tests change that file between evaluations or during them. The
 * threaded tests share certificates or the system store between threads, count failures in an
 * atomic and check the count after joining.
 */
#include "platform/security/Trust.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "support/ScopedEnvironment.h"
#include "support/TestPKI.h"

namespace platform::security {
namespace {

using vantorkit::test::CertificateSpec;
using vantorkit::test::CScopedEnvironment;
using vantorkit::test::CScopedSystemTrustStore;
using vantorkit::test::IssueAuthority;
using vantorkit::test::IssueCertificate;
using vantorkit::test::IssueServer;
using vantorkit::test::TestCertificatePtr;

// The file the system trust store reads, as the scope of a CScopedSystemTrustStore names it.
std::string DefaultFile()
{
    // getenv gives null when the variable is not set, and a std::string must not be built from
    // null.
    const char* path = std::getenv("SSL_CERT_FILE");
    return path != nullptr ? path : "";
}

// Keeps the nanoseconds, so that a file can later be given exactly the same time as another.
timespec ModifiedTime(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
}

// Writes the text over the file (same inode) and gives it the modification time.
void Rewrite(const std::string& path, const std::string& text, const timespec& modified)
{
    // The temporary stream is flushed and closed at the end of this statement. The time has to be
    // set after that, because a later write would change it again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Puts a new file with the text and modification time in the place of the old one.
void Replace(const std::string& path, const std::string& text, const timespec& modified)
{
    // The new file is written beside the old one, so the rename stays within one file system and
    // swaps the name in a single step. A reader opens either the old file or the complete new one,
    // never a half-written one.
    const std::string next = path + ".next";
    Rewrite(next, text, modified);
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0) << path;
}

// Pads the shorter text with line ends, which hold no PEM block, to the other's size.
void PadToOneSize(std::string& a, std::string& b)
{
    // The first call brings a up to the longer size and the second brings b up to a. With sizes
    // 1200 and 1210, a grows to 1210 and b stays as it is.
    a.resize(std::max(a.size(), b.size()), '\n');
    b.resize(a.size(), '\n');
}

// Holds one hierarchy of three levels and a root that has no part in it. The members are issued in
// the order of declaration, since each issuer has to exist before what it signs.
class TrustTest : public ::testing::Test {
protected:
    // Takes the chain with the certificate to be judged first, followed by its issuers. A failed
    // creation is recorded but does not stop the test, and the returned reference is then whatever
    // the call left in it.
    TrustRef Make(const std::vector<TestCertificatePtr>& chain, const std::vector<Policy>& policies = {})
    {
        std::vector<CertificateRef> certificates;
        for (const TestCertificatePtr& certificate : chain) {
            certificates.push_back(certificate->Ref());
        }
        TrustRef trust;
        EXPECT_EQ(Trust::CreateWithCertificates(certificates, policies, &trust), errSecSuccess);
        return trust;
    }

    TestCertificatePtr root = IssueAuthority("/CN=Trust Test Root");
    TestCertificatePtr intermediate = IssueAuthority("/CN=Trust Test Intermediate", root.get());
    TestCertificatePtr leaf = IssueServer({"server.example.com"}, *intermediate);
    TestCertificatePtr otherRoot = IssueAuthority("/CN=Unknown Root");
};

TEST_F(TrustTest, SystemStoreTrustsAChainToItsRoots)
{
    CScopedSystemTrustStore system({root->Pem()});
    // kSecTrustResultUnspecified is the good answer here: the chain is valid and no explicit user
    // decision was involved. The tests compare with it wherever they expect trust.
    EXPECT_EQ(Make({leaf, intermediate})->Evaluate(), kSecTrustResultUnspecified);
    // Without the intermediate the chain cannot be built.
    const TrustRef partial = Make({leaf});
    EXPECT_EQ(partial->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(partial->GetEvaluationError(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // The optional must hold a value before the next line looks into it. After a successful
    // evaluation it is empty, as the next test shows.
    ASSERT_TRUE(partial->CopyProperties().has_value());
    EXPECT_NE(partial->CopyProperties()->find("unable to get local issuer certificate"), std::string::npos);
}

TEST_F(TrustTest, AnchorsReplaceTheSystemStoreUnlessAskedOtherwise)
{
    // The system store knows only the unrelated root, so the chain can become trusted only through
    // the anchors set below.
    CScopedSystemTrustStore system({otherRoot->Pem()});
    const TrustRef trust = Make({leaf, intermediate});
    EXPECT_EQ(trust->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    // An intermediate may be an anchor by itself.
    ASSERT_EQ(trust->SetAnchorCertificates({intermediate->Ref()}), errSecSuccess);
    // The same object failed a moment ago. Setting anchors must make it judge the chain again
    // rather than repeat its earlier result.
    EXPECT_EQ(trust->Evaluate(), kSecTrustResultUnspecified);
    EXPECT_FALSE(trust->CopyProperties().has_value());
    // Anchors of another hierarchy exclude the system store ...
    const TestCertificatePtr foreign = IssueServer({"foreign.example.com"}, *otherRoot);
    // This certificate comes from the root in the system store, so its failure below is due to the
    // anchors having taken that store's place.
    const TrustRef foreignTrust = Make({foreign});
    ASSERT_EQ(foreignTrust->SetAnchorCertificates({root->Ref()}), errSecSuccess);
    EXPECT_EQ(foreignTrust->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    // ... until the system store is allowed back.
    ASSERT_EQ(foreignTrust->SetAnchorCertificatesOnly(false), errSecSuccess);
    EXPECT_EQ(foreignTrust->Evaluate(), kSecTrustResultUnspecified);
    // No anchors at all trusts nothing.
    ASSERT_EQ(trust->SetAnchorCertificates({}), errSecSuccess);
    // An empty list takes away the intermediate that made this chain trusted above.
    EXPECT_EQ(trust->Evaluate(), kSecTrustResultRecoverableTrustFailure);
}

TEST_F(TrustTest, DatesPurposeAndHostOfTheSSLPolicy)
{
    CScopedSystemTrustStore system({root->Pem()});
    CertificateSpec expired;
    // The dates are offsets in seconds from now, and 86400 is one day. This certificate was valid
    // from ten days ago until yesterday, and the next one becomes valid tomorrow.
    expired.notBefore = -10 * 86400;
    expired.notAfter = -86400;
    CertificateSpec later;
    later.notBefore = 86400;
    CertificateSpec client;
    // Names the right host but allows client use only, so the purpose is what the checks below
    // turn on.
    client.extensions = {"extendedKeyUsage=clientAuth", "subjectAltName=DNS:server.example.com"};
    const TrustRef old = Make({IssueCertificate(expired, root.get())});
    EXPECT_EQ(old->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(old->GetEvaluationError(), X509_V_ERR_CERT_HAS_EXPIRED);
    const TrustRef future = Make({IssueCertificate(later, root.get())});
    EXPECT_EQ(future->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(future->GetEvaluationError(), X509_V_ERR_CERT_NOT_YET_VALID);

    const TestCertificatePtr clientOnly = IssueCertificate(client, root.get());
    // With no policy the purpose is not looked at, so the chain alone decides.
    EXPECT_EQ(Make({clientOnly})->Evaluate(), kSecTrustResultUnspecified);
    // The first argument chooses the side being judged: true asks for a server certificate, which
    // this is not, and false for a client certificate, which it is.
    EXPECT_EQ(Make({clientOnly}, {Policy::CreateSSL(true, std::nullopt)})->Evaluate(),
              kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(Make({clientOnly}, {Policy::CreateSSL(false, std::nullopt)})->Evaluate(), kSecTrustResultUnspecified);
    // The chain is the same in these three checks and only the host changes: one that the
    // certificate names, another name, and an address it does not list.
    EXPECT_EQ(Make({leaf, intermediate}, {Policy::CreateSSL(true, std::string("server.example.com"))})->Evaluate(),
              kSecTrustResultUnspecified);
    EXPECT_EQ(Make({leaf, intermediate}, {Policy::CreateSSL(true, std::string("other.example.com"))})->Evaluate(),
              kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(Make({leaf, intermediate}, {Policy::CreateSSL(true, std::string("10.0.0.1"))})->Evaluate(),
              kSecTrustResultRecoverableTrustFailure);
}

TEST_F(TrustTest, RevocationFollowsTheCRLsOfTheSystemStore)
{
    // Both are issued by the root directly, so the root's revocation list is the one that covers
    // them.
    const TestCertificatePtr revoked = IssueServer({"revoked.example.com"}, *root);
    const TestCertificatePtr good = IssueServer({"good.example.com"}, *root);
    // The two policies differ only in demanding a definite answer. That makes no difference while
    // a list is available, and decides the result when there is none.
    const Policy required = Policy::CreateRevocation(kSecRevocationCRLMethod | kSecRevocationRequirePositiveResponse);
    const Policy bestEffort = Policy::CreateRevocation(kSecRevocationCRLMethod);
    {
        // The list goes into the same system store as the root that signed it.
        CScopedSystemTrustStore system({root->Pem(), vantorkit::test::MakeCRL(*root, {revoked.get()})});
        for (const Policy& policy : {required, bestEffort}) {
            const TrustRef trust = Make({revoked}, {policy});
            // Revocation is fatal, while an unknown issuer, a wrong date or a missing list gives
            // the recoverable failure.
            EXPECT_EQ(trust->Evaluate(), kSecTrustResultFatalTrustFailure);
            EXPECT_EQ(trust->GetEvaluationError(), X509_V_ERR_CERT_REVOKED);
            EXPECT_EQ(Make({good}, {policy})->Evaluate(), kSecTrustResultUnspecified);
        }
        // The list is still in the store, but it has no effect unless a policy asks for
        // revocation.
        EXPECT_EQ(Make({revoked})->Evaluate(), kSecTrustResultUnspecified);
        // With the private anchors only, the CRLs of the system file still count.
        const TrustRef anchored = Make({revoked}, {required});
        anchored->SetAnchorCertificates({root->Ref()});
        EXPECT_EQ(anchored->Evaluate(), kSecTrustResultFatalTrustFailure);
    }
    CScopedSystemTrustStore withoutCRL({root->Pem()});
    // This certificate is not revoked, but without a list that cannot be shown. The strict policy
    // therefore fails, and the best-effort one below accepts it.
    const TrustRef unknown = Make({good}, {required});
    EXPECT_EQ(unknown->Evaluate(), kSecTrustResultRecoverableTrustFailure);
    EXPECT_EQ(unknown->GetEvaluationError(), X509_V_ERR_UNABLE_TO_GET_CRL);
    EXPECT_EQ(Make({good}, {bestEffort})->Evaluate(), kSecTrustResultUnspecified);
}

TEST_F(TrustTest, AsynchronousEvaluationAnswersOnItsOwnThread)
{
    CScopedSystemTrustStore system({root->Pem()});
    const TrustRef trust = Make({leaf, intermediate});
    // Carries both the result and the id of the answering thread back to the test's thread.
    std::promise<std::pair<TrustResultType, std::thread::id>> answer;
    ASSERT_EQ(trust->EvaluateAsync([&](const TrustRef& evaluated, TrustResultType result) {
        EXPECT_EQ(evaluated, trust);
        answer.set_value({result, std::this_thread::get_id()});
    }),
              errSecSuccess);
    // Taking the future after the evaluation has started loses nothing: the promise keeps a value
    // that was set earlier.
    std::future<std::pair<TrustResultType, std::thread::id>> future = answer.get_future();
    // A bounded wait turns an answer that never comes into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [result, thread] = future.get();
    EXPECT_EQ(result, kSecTrustResultUnspecified);
    EXPECT_NE(thread, std::this_thread::get_id());
    // Without a callback nobody could receive the result, so the call is refused at once.
    EXPECT_EQ(trust->EvaluateAsync(nullptr), errSecParam);
}

// Each evaluation trusts the default file as it is at that time, however it changed. Every
// change below leaves all but one trait of the file as it was (its name, inode, size,
// modification time, or whether it exists).
TEST_F(TrustTest, EachEvaluationTrustsTheDefaultFileOfItsTime)
{
    enum class Change { kAnotherName, kReplaced, kRewrittenToTheSameSize, kRewrittenToAnotherSize, kRemoved, kCreated };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"SSL_CERT_FILE names another file of the same size and time", Change::kAnotherName},
        {"replaced by a file of the same size and time", Change::kReplaced},
        {"rewritten in place to the same size, at a later time", Change::kRewrittenToTheSameSize},
        {"rewritten in place to another size, at the same time", Change::kRewrittenToAnotherSize},
        {"removed", Change::kRemoved},
        {"created", Change::kCreated},
    };
    // Has the same host name as the fixture's leaf but comes from the other root, so one of the
    // two turns untrusted and the other trusted when the file changes.
    const TestCertificatePtr otherLeaf = IssueServer({"server.example.com"}, *otherRoot);
    std::string before = root->Pem();
    std::string after = otherRoot->Pem();
    // With both texts at one size, a case can change the content without changing the size. The
    // case that needs another size adds a single line end.
    PadToOneSize(before, after);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScopedSystemTrustStore system({before});
        const std::string path = DefaultFile();
        // Read before the file may be removed below, because the created file is later given this
        // same time.
        const timespec modified = ModifiedTime(path);
        if (c.change == Change::kCreated) {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        }
        const bool trustedBefore = c.change != Change::kCreated;
        // Evaluating before the change matters: anything kept from this file would be in place by
        // then, and the checks after the change would show it as stale.
        EXPECT_EQ(Make({leaf, intermediate})->Evaluate() == kSecTrustResultUnspecified, trustedBefore);
        EXPECT_NE(Make({otherLeaf})->Evaluate(), kSecTrustResultUnspecified);

        // Declared outside the switch so that the changed variable is still in force for the
        // evaluations after it. It is destroyed before the store declared above.
        std::optional<CScopedEnvironment> renamed;
        switch (c.change) {
        case Change::kAnotherName:
            Rewrite(path + ".other", after, modified);
            renamed.emplace(CScopedEnvironment::Values{{"SSL_CERT_FILE", path + ".other"}});
            break;
        case Change::kReplaced:
        case Change::kCreated:
            // The rename brings in a new inode, with the name, size and time as before. In the
            // created case there is no old file and the rename simply puts one there.
            Replace(path, after, modified);
            break;
        case Change::kRewrittenToTheSameSize:
            // The inode and size stay the same, and the time moves on by one second.
            Rewrite(path, after, {modified.tv_sec + 1, modified.tv_nsec});
            break;
        case Change::kRewrittenToAnotherSize:
            // One byte longer than before, with the old time put back, so the size is what tells
            // the versions apart.
            Rewrite(path, after + "\n", modified);
            break;
        case Change::kRemoved:
            ASSERT_EQ(std::remove(path.c_str()), 0);
            break;
        }
        // After each change the file either holds the other root or does not exist, so the first
        // chain must fail in all the cases.
        EXPECT_NE(Make({leaf, intermediate})->Evaluate(), kSecTrustResultUnspecified);
        // The other root is now trusted, except where the file was removed and nothing is.
        EXPECT_EQ(Make({otherLeaf})->Evaluate() == kSecTrustResultUnspecified, c.change != Change::kRemoved);
    }
}

// Evaluations on several threads while the default file is replaced under them: each reads
// one whole version of it, and the last version counts once the changes end.
TEST_F(TrustTest, EvaluationsOnSeveralThreadsWhileTheDefaultFileIsReplaced)
{
    CScopedSystemTrustStore system({root->Pem()});
    const std::string path = DefaultFile();
    const timespec modified = ModifiedTime(path);
    const TestCertificatePtr otherLeaf = IssueServer({"server.example.com"}, *otherRoot);
    std::atomic<bool> replacing{true};
    std::atomic<int> untrusted{0};
    std::vector<std::thread> evaluators;
    for (int i = 0; i < 4; ++i) {
        evaluators.emplace_back([&] {
            // A chain of the thread's own: what the threads share is the system store alone.
            const std::vector<CertificateRef> chain = {Certificate::CreateWithData(leaf->Der()),
                                                       Certificate::CreateWithData(intermediate->Der())};
            // Checks the flag after the work, so each thread evaluates at least once even if it
            // starts after the last replacement.
            do {
                TrustRef trust;
                // Every version holds the root.
                if (Trust::CreateWithCertificates(chain, {}, &trust) != errSecSuccess ||
                    trust->Evaluate() != kSecTrustResultUnspecified) {
                    ++untrusted;
                }
            } while (replacing);
        });
    }
    for (long i = 1; i <= 40; ++i) {
        // Odd versions hold the root alone and even ones both roots: version 1 has one
        // certificate, version 2 has two. Each is dated one second after the last. Going through
        // Replace matters, since rewriting in place would let a thread read a truncated file.
        Replace(path, root->Pem() + (i % 2 == 0 ? otherRoot->Pem() : std::string()), {modified.tv_sec + i, 0});
    }
    // Has to come before the joins, because the threads loop until they see it.
    replacing = false;
    for (std::thread& evaluator : evaluators) {
        evaluator.join();
    }
    EXPECT_EQ(untrusted, 0);
    // This version gets the original time, older than the 40th version's, so a change must be
    // noticed even when the file's date goes backwards.
    Replace(path, otherRoot->Pem(), modified);
    EXPECT_NE(Make({leaf, intermediate})->Evaluate(), kSecTrustResultUnspecified);
    EXPECT_EQ(Make({otherLeaf})->Evaluate(), kSecTrustResultUnspecified);
}

// Threads that all make their first use of certificates they share, at once: what OpenSSL
// works out on a certificate's first use is there before the certificate can be shared,
// however it was made.
TEST_F(TrustTest, StressFirstUsesOfSharedCertificatesOnSeveralThreads)
{
    using MakeCertificate = std::function<CertificateRef(const std::vector<std::uint8_t>&)>;
    const struct {
        const char* name;
        MakeCertificate make;
    } cases[] = {
        {"from DER", [](const std::vector<std::uint8_t>& der) { return Certificate::CreateWithData(der); }},
        {"over an X509",
         [](const std::vector<std::uint8_t>& der) {
             // d2i_X509 moves the pointer it is given, so it works on a copy of the start address.
             const unsigned char* cursor = der.data();
             X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
             CertificateRef certificate = Certificate::CreateWithX509(x509);
             // Gives up this function's own reference. The certificate is used after this, so it
             // must not depend on the caller keeping the X509.
             X509_free(x509);
             return certificate;
         }},
    };
    constexpr int kThreads = 4;
    // A race may show up only now and then, so each way of making certificates gets 25 rounds of 4
    // threads, which is 100 threads.
    constexpr int kRounds = 25;
    // Asks for server use and a host name, so that an evaluation also reads the purpose and the
    // names from the certificates.
    const std::vector<Policy> policies = {Policy::CreateSSL(true, std::string("server.example.com"))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < kRounds; ++round) {
            // New objects every round, so that no thread has used them yet.
            const std::vector<CertificateRef> chain = {c.make(leaf->Der()), c.make(intermediate->Der())};
            const CertificateRef anchor = c.make(root->Der());
            ASSERT_TRUE(chain[0] && chain[1] && anchor);
            // Holds the threads back until all four have arrived, so that their first uses overlap
            // instead of following the time each thread took to start.
            std::latch start(kThreads);
            std::atomic<int> untrusted{0};
            std::vector<std::thread> evaluators;
            for (int i = 0; i < kThreads; ++i) {
                evaluators.emplace_back([&] {
                    start.arrive_and_wait();
                    TrustRef trust;
                    // The steps run in order and stop at the first that goes wrong, so a thread
                    // adds at most one to the count. The comparison comes first as a first use in
                    // its own right, and must find the intermediate different from the root. Each
                    // thread has its own trust object, while the certificates in it are shared.
                    if (chain[1]->IsEqual(*anchor) ||
                        Trust::CreateWithCertificates(chain, policies, &trust) != errSecSuccess ||
                        trust->SetAnchorCertificates({anchor}) != errSecSuccess ||
                        trust->Evaluate() != kSecTrustResultUnspecified) {
                        ++untrusted;
                    }
                });
            }
            // The threads refer to the locals of this round, so they must have ended before the
            // count is read and the certificates are released.
            for (std::thread& evaluator : evaluators) {
                evaluator.join();
            }
            EXPECT_EQ(untrusted, 0);
        }
    }
}

TEST_F(TrustTest, CertificatesAndIdentities)
{
    TrustRef none;
    // A trust needs at least one certificate to judge, so an empty list is refused.
    EXPECT_EQ(Trust::CreateWithCertificates({}, {}, &none), errSecParam);
    const TrustRef trust = Make({leaf, intermediate});
    EXPECT_EQ(trust->GetCertificateCount(), 2u);
    EXPECT_TRUE(trust->GetCertificateAtIndex(1)->IsEqual(*intermediate->Ref()));
    // The chain has two certificates, so index 2 is one past the end and gives null.
    EXPECT_EQ(trust->GetCertificateAtIndex(2), nullptr);

    const std::vector<std::uint8_t> der = leaf->Der();
    EXPECT_NE(Certificate::CreateWithData(der), nullptr);
    std::vector<std::uint8_t> trailing = der;
    // The input must be exactly one certificate: one byte too many is refused, and so is one byte
    // too few below.
    trailing.push_back(0);
    EXPECT_EQ(Certificate::CreateWithData(trailing), nullptr);
    EXPECT_EQ(Certificate::CreateWithData(std::vector<std::uint8_t>(der.begin(), der.end() - 1)), nullptr);
    EXPECT_EQ(Certificate::CreateWithData(nullptr, 0), nullptr);
    // The bytes come back exactly as they went in.
    EXPECT_EQ(Certificate::CreateWithData(der)->CopyData(), der);

    EXPECT_NE(Identity::Create(leaf->Ref(), leaf->Key()), nullptr);
    // An identity needs a key that belongs to its certificate, and the root's key does not fit the
    // leaf.
    EXPECT_EQ(Identity::Create(leaf->Ref(), root->Key()), nullptr);
    EXPECT_EQ(Identity::Create(nullptr, leaf->Key()), nullptr);
}

}  // namespace
}  // namespace platform::security
