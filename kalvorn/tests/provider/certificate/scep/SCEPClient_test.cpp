// Whole enrolments against a scripted SCEP server in the test process: the
// requests the client sends, and how each kind of reply ends the enrolment;
// and CA lists handed to the client as the message layer hands them over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "provider/certificate/scep/SCEPClientUtils.h"
#include "provider/certificate/scep/SCEPEnrollmentHarness.h"
#include "provider/certificate/scep/SCEPTestPeer.h"
#include "support/CapturingLogSink.h"

namespace vantorkit::test::scep {
namespace {

using ::testing::HasSubstr;

// The texts are compared whole. This one is expected when a reply cannot be verified or matched to
// the request; kFailed stands for replies that were understood but gave no certificate, and for
// HTTP and content type errors.
constexpr char kInternalError[] = "Enrollment Certificate failed due to internal error.";
constexpr char kFailed[] = "Enrollment Certificate failed.";
// Expected for fail info 2 (badRequest) and also for HTTP 401 and 403.
constexpr char kWrongPassword[] =
    "The SCEPPASSWORD configuration parameter is incorrect. Please contact your administrator.";
constexpr char kPending[] =
    "Enrollment Certificate failed due to pending response (manual approval is enabled on SCEP server).";
constexpr char kCAMissing[] = "CA certificate is missing";
constexpr char kNotConnected[] =
    "Connection cannot be established to the SCEP server. Please contact your administrator.";

// Members are built from top to bottom, so ca must stay first: the RA certificates take it as
// their issuer. stranger is a separate CA whose signature must not be accepted.
struct Authorities {
    TestCertificatePtr ca = RSAAuthority("/CN=Scripted SCEP CA", 21);
    TestCertificatePtr stranger = RSAAuthority("/CN=Stranger", 22);
    // An RA pair: one to sign replies, one to receive envelopes.
    TestCertificatePtr raSign = RSAAuthority("/CN=RA sign", 23, "keyUsage=digitalSignature", ca.get());
    TestCertificatePtr raEncrypt = RSAAuthority("/CN=RA encrypt", 24, "keyUsage=keyEncipherment", ca.get());
};

// Called from the test and from the peer's thread. A local static is initialised once even when
// threads race for it, and since the object is not deleted the peer cannot outlive it.
Authorities& CAs()
{
    static Authorities* authorities = new Authorities();
    return *authorities;
}

// What the scripted server does for one enrolment.
struct Script {
    // The defaults describe a sound server, so a test states only what differs. These capabilities
    // lead to SHA-256 and 3DES.
    std::string capabilities = "POSTPKIOperation\nSHA-256\nDES3";
    std::function<PeerReply()> caCertificates = [] {
        return PeerReply{200, std::string("application/x-x509-ca-cert"), AsText(DerOf(CAs().ca->Get()))};
    };
    // The CA that opens the envelope and signs the reply.
    const CTestCertificate* receiver = nullptr;
    // Null for either of the two means the CA itself. With an RA pair the receiver and the signer
    // are different certificates.
    const CTestCertificate* signer = nullptr;
    // Changes the sound reply; answering another status instead is done by status.
    std::function<void(CertRep&, const PKIMessage&)> change = [](CertRep&, const PKIMessage&) {};
    // A value other than 200 is sent back without a pkiMessage, whatever the request contained.
    unsigned status = 200;
};

// Runs a real client against a peer in the same process. The test thread puts a script in place
// and waits for the end, while Answer plays the server on the peer's thread; what both sides touch
// is guarded by the mutex.
class SCEPClientTest : public CEnrollmentTest {
protected:
    // The handler captures this, so the peer may answer only while the other members exist. That
    // rests on peer being declared last: it is built after them and destroyed before them.
    SCEPClientTest()
        : peer([this](const PeerRequest& request) { return Answer(request); })
    {
    }
    void SetUp() override
    {
        CEnrollmentTest::SetUp();
        configuration.m_sURL = peer.Url();
    }

    // Runs one enrolment with the script and answers how it ended.
    EnrollmentOutcome Enroll(const Script& next)
    {
        {
            // The lock has to be released before the enrolment starts. Answer takes the same
            // mutex, so holding it while waiting for the outcome would block the server and the
            // enrolment would not end.
            const std::lock_guard<std::mutex> lock(mutex);
            script = next;
        }
        // Taken before the start: outcomes of earlier enrolments in the same test stay counted, so
        // this is the place where the new one will appear.
        const std::size_t index = driver->OutcomeCount();
        Start();
        std::optional<EnrollmentOutcome> outcome = driver->WaitForOutcome(index);
        EXPECT_TRUE(outcome) << "the enrolment did not end";
        EXPECT_EQ(driver->OutcomeCount(), index + 1) << "one enrolment, one end";
        // On a timeout the caller gets a default outcome, so a table of cases can go on after the
        // failed EXPECT.
        return outcome.value_or(EnrollmentOutcome{});
    }

    // Routes by operation as a SCEP server does. For a PKIOperation it opens the message, records
    // what it saw for the test, issues a certificate and builds a reply, which the script may
    // change just before it is signed.
    PeerReply Answer(const PeerRequest& request)
    {
        // Held for the whole answer, including the script's callbacks. A callback must therefore
        // not lock this mutex, and while one is waiting the test thread must not lock it either.
        const std::lock_guard<std::mutex> lock(mutex);
        if (request.operation == "GetCACaps") {
            return {200, std::string("text/plain"), script.capabilities};
        }
        if (request.operation == "GetCACert") {
            return script.caCertificates();
        }
        if (request.operation != "PKIOperation") {
            return {404, std::nullopt, ""};
        }
        const CTestCertificate* receiver = script.receiver != nullptr ? script.receiver : CAs().ca.get();
        const CTestCertificate* signer = script.signer != nullptr ? script.signer : CAs().ca.get();
        PKIMessage message;
        // Stored before the status is decided, so the test can look at the message even when the
        // script answers with an error.
        lastMessage = FromBase64(request.message);
        lastReadError = ReadPKIMessage(lastMessage, receiver->Get(), receiver->Key(), message);
        lastDigest = message.digest;
        lastCipher = message.cipher;
        // The scripted status wins: 403 is sent as 403 even for a readable message. With status
        // 200, a message that could not be read gives 400.
        if (script.status != 200 || !lastReadError.empty()) {
            return {script.status != 200 ? script.status : 400u, std::nullopt, ""};
        }
        // The CA issues the certificate even when an RA signs the reply. The fixture keeps it
        // because the reply holds a bare pointer and the tests compare against it.
        issued = IssueFromRequest(message.request.get(), CAs().ca->Get(), CAs().ca->Key());
        CertRep reply;
        reply.transactionId = message.transactionId;
        reply.recipientNonce = message.senderNonce;
        reply.issued = {CAs().ca->Get(), issued.get()};
        // The envelope is made out to the certificate that signed the request, which the server
        // knows from the message alone.
        reply.recipient = message.signer.get();
        // Runs after the sound values are filled in, so a script can overwrite any of them, and
        // before signing, so the changed reply still carries a valid signature unless the script
        // asks for damage.
        script.change(reply, message);
        return {200, std::string("application/x-pki-message"), AsText(BuildCertRep(reply, signer->Get(), signer->Key()))};
    }

    CCapturingLogSink log;
    // Guards the script and the recorded values below, which the peer's thread and the test thread
    // both use.
    std::mutex mutex;
    Script script;
    Bytes lastMessage;
    // Empty when the last pkiMessage could be read, otherwise the step that failed.
    std::string lastReadError;
    int lastDigest = NID_undef;
    int lastCipher = NID_undef;
    X509Handle issued;
    // Last: it answers from its own thread until it goes.
    CSCEPTestPeer peer;
};

// One successful enrolment looked at from three sides: the certificate delivered, the URLs
// requested, and the pkiMessage as the openssl command reads it.
TEST_F(SCEPClientTest, RequestsOnTheWireAndAPkiMessageOpensslReads)
{
    // The space makes the treatment of the identifier visible: GetCACaps carries it as "myca",
    // GetCACert escaped as "my%20CA".
    configuration.m_sCAIdentifier = "my CA";
    Script crlf;
    // CR LF line ends still name the algorithms.
    crlf.capabilities = "SHA-512\r\nSHA-256\r\nDES3\r\n";
    const EnrollmentOutcome outcome = Enroll(crlf);
    ASSERT_EQ(outcome.result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << outcome.result.m_sMessage;
    ASSERT_EQ(outcome.certificates.size(), 1u);
    const X509Handle certificate = CertificateFromPem(outcome.certificates[0]);
    {
        // The enrolment is over, but these values were written on the peer's thread, so they are
        // read under the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(X509_cmp(certificate.get(), issued.get()), 0);
        // SHA-512 stands first in the capabilities and is taken over SHA-256. A name with a CR
        // left on its end would not have been recognised.
        EXPECT_EQ(lastDigest, NID_sha512);
        EXPECT_EQ(lastCipher, NID_des_ede3_cbc);
    }

    const std::vector<PeerRequest> requests = peer.Requests();
    // Capabilities, CA certificates, enrolment: one request each, in this order, since the first
    // two settle the algorithms and the certificates for the third.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/scep?operation=GetCACaps&message=myca");
    EXPECT_EQ(requests[1].target, "/scep?operation=GetCACert&message=my%20CA");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(requests[2].target.rfind("/scep?operation=PKIOperation&message=", 0), 0u);
    // The Base64 text goes out escaped: its line breaks as %0A, no bare + / =.
    const std::string escaped = requests[2].target.substr(requests[2].target.find("message=") + 8);
    EXPECT_THAT(escaped, HasSubstr("%0A"));
    EXPECT_EQ(escaped.find_first_of("+/=\n"), std::string::npos);

    // openssl verifies the signature and opens the envelope with the CA's key.
    CScratchDirectory scratch;
    const std::string message = scratch.File("message.der");
    std::ofstream(message, std::ios::binary)
        .write(reinterpret_cast<const char*>(lastMessage.data()), static_cast<std::streamsize>(lastMessage.size()));
    ASSERT_TRUE(Openssl({"cms", "-verify", "-noverify", "-inform", "DER", "-in", message, "-binary", "-out",
                         scratch.File("envelope.der")}));
    ASSERT_TRUE(Openssl({"cms", "-decrypt", "-inform", "DER", "-in", scratch.File("envelope.der"), "-binary",
                         "-inkey", scratch.Write("ca.key", CAs().ca->KeyPem()), "-recip",
                         scratch.Write("ca.pem", CAs().ca->Pem()), "-out", scratch.File("request.der")}));
    const std::optional<std::string> request =
        Openssl({"req", "-inform", "DER", "-in", scratch.File("request.der"), "-noout", "-verify", "-text"});
    ASSERT_TRUE(request);
    EXPECT_THAT(*request, HasSubstr("Subject: CN = alice, O = Kit Test, C = US"));
    EXPECT_THAT(*request, HasSubstr("challengePassword        :secret"));
    EXPECT_THAT(*request, HasSubstr("Public-Key: (2048 bit)"));
}

// Each case is a full enrolment with one deviation from the sound script. The table ties what the
// server does to the result code and the text reported at the end.
TEST_F(SCEPClientTest, RepliesEndTheEnrolmentAsTheirKindSays)
{
    // Builds a change that sets the status and the fail info and drops the certificates. The inner
    // lambda captures by value because it runs later, on the peer's thread, when the arguments of
    // this call are gone.
    const auto pkiStatus = [](const char* status, std::optional<std::string> failInfo) {
        return [status, failInfo](CertRep& reply, const PKIMessage&) {
            reply.pkiStatus = status;
            reply.failInfo = failInfo;
            reply.issued.clear();
        };
    };
    struct Case {
        const char* name;
        std::function<void(Script&)> script;
        etCertificateEnrollmentResult result;
        const char* message;
    };
    // Of the fail infos, "1" is reported as wrong configuration and "2" as a wrong password; "0"
    // and the unknown "9" end as a plain failure. PENDING has a result of its own, since the
    // client does not wait for approval.
    const Case cases[] = {
        {"sound", [](Script&) {}, eCERT_ENROLLMENT_SUCCESS, ""},
        // Only a signature that verifies passes, and only from the CA.
        {"broken signature", [](Script& s) { s.change = [](CertRep& r, const PKIMessage&) { r.damage = Damage::kSignature; }; },
         eCERT_ENROLLMENT_FAILED, kInternalError},
        {"no messageDigest attribute",
         [](Script& s) { s.change = [](CertRep& r, const PKIMessage&) { r.damage = Damage::kNoMessageDigest; }; },
         eCERT_ENROLLMENT_FAILED, kInternalError},
        {"signed by a stranger", [](Script& s) { s.signer = CAs().stranger.get(); }, eCERT_ENROLLMENT_FAILED,
         kInternalError},
        // The transaction id must match whole.
        {"transaction id prefix",
         [](Script& s) {
             s.change = [](CertRep& r, const PKIMessage& m) { r.transactionId = m.transactionId.substr(0, 31); };
         },
         eCERT_ENROLLMENT_FAILED, kInternalError},
        {"15-byte nonce",
         [](Script& s) {
             s.change = [](CertRep& r, const PKIMessage& m) {
                 r.recipientNonce = Bytes(m.senderNonce.begin(), m.senderNonce.begin() + 15);
             };
         },
         eCERT_ENROLLMENT_FAILED, kInternalError},
        {"pending", [&](Script& s) { s.change = pkiStatus("3", std::nullopt); }, eCERT_ENROLLMENT_ERR_REQUEST_PENDING,
         kPending},
        {"failure badAlg", [&](Script& s) { s.change = pkiStatus("2", "0"); }, eCERT_ENROLLMENT_FAILED, kFailed},
        {"failure badMessageCheck", [&](Script& s) { s.change = pkiStatus("2", "1"); },
         eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION,
         "Some configuration parameters are incorrect. Please contact your administrator."},
        {"failure badRequest", [&](Script& s) { s.change = pkiStatus("2", "2"); }, eCERT_ENROLLMENT_ERR_WRONG_PASSWORD,
         kWrongPassword},
        {"failure with fail info 9", [&](Script& s) { s.change = pkiStatus("2", "9"); }, eCERT_ENROLLMENT_FAILED,
         kFailed},
        {"success without a certificate for the key",
         [](Script& s) {
             // Signature, id, nonce and status are all in order here, but the only certificate is
             // the CA's. SUCCESS alone is not enough: one must belong to the client's key.
             s.change = [](CertRep& r, const PKIMessage&) { r.issued = {CAs().ca->Get()}; };
         },
         eCERT_ENROLLMENT_FAILED, kFailed},
        {"HTTP 403", [](Script& s) { s.status = 403; }, eCERT_ENROLLMENT_ERR_WRONG_PASSWORD, kWrongPassword},
        {"HTTP 500", [](Script& s) { s.status = 500; }, eCERT_ENROLLMENT_FAILED, kFailed},
        // CA certificates.
        {"RA pair",
         [](Script& s) {
             // The CA comes first in the package, so a client that picked by position would go
             // wrong. It has to envelope for raEncrypt, or the server cannot read the request, and
             // check the reply against raSign.
             s.caCertificates = [] {
                 return PeerReply{200, std::string("application/x-x509-ca-ra-cert"),
                                  AsText(CertificatesOnly({CAs().ca->Get(), CAs().raEncrypt->Get(),
                                                           CAs().raSign->Get()}))};
             };
             s.receiver = CAs().raEncrypt.get();
             s.signer = CAs().raSign.get();
         },
         eCERT_ENROLLMENT_SUCCESS, ""},
        {"two certificates, none for signing",
         [](Script& s) {
             // The RA pair without its signing half. The client must give up at this point,
             // because it would have nothing to check a reply against.
             s.caCertificates = [] {
                 return PeerReply{200, std::string("application/x-x509-ca-ra-cert"),
                                  AsText(CertificatesOnly({CAs().ca->Get(), CAs().raEncrypt->Get()}))};
             };
         },
         eCERT_ENROLLMENT_ERR_NOT_CA_IS_INVALID, kCAMissing},
        {"content type with a parameter",
         [](Script& s) {
             // The body is a sound certificate; only the parameter after the type differs, and the
             // enrolment still fails, as it does with no content type at all.
             s.caCertificates = [] {
                 return PeerReply{200, std::string("application/x-x509-ca-cert; charset=binary"),
                                  AsText(DerOf(CAs().ca->Get()))};
             };
         },
         eCERT_ENROLLMENT_FAILED, kFailed},
        {"no content type",
         [](Script& s) {
             s.caCertificates = [] { return PeerReply{200, std::nullopt, AsText(DerOf(CAs().ca->Get()))}; };
         },
         eCERT_ENROLLMENT_FAILED, kFailed},
        {"GetCACert 401", [](Script& s) { s.caCertificates = [] { return PeerReply{401, std::nullopt, ""}; }; },
         eCERT_ENROLLMENT_ERR_WRONG_PASSWORD, kWrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script next;
        c.script(next);
        const EnrollmentOutcome outcome = Enroll(next);
        EXPECT_EQ(outcome.result.m_eResult, c.result) << outcome.result.m_sMessage;
        EXPECT_EQ(outcome.result.m_sMessage, c.message);
        EXPECT_EQ(outcome.certificates.size(), c.result == eCERT_ENROLLMENT_SUCCESS ? 1u : 0u);
        // A private key is handed out together with a certificate or not at all.
        EXPECT_EQ(outcome.privateKey.empty(), c.result != eCERT_ENROLLMENT_SUCCESS);
        const std::lock_guard<std::mutex> lock(mutex);
        // The client's message was readable in each case that sent one. Cases that end at
        // GetCACert leave the value of the case before, which is empty as well.
        EXPECT_EQ(lastReadError, "");
    }
    // The log is not cleared between cases, so these are totals: three for the broken signature,
    // the missing messageDigest and the stranger, and one for each of the other refusals.
    EXPECT_EQ(log.Matching("Error verifying signature").size(), 3u);
    EXPECT_EQ(log.Matching("Transaction ID does not match").size(), 1u);
    EXPECT_EQ(log.Matching("Nonce mismatch").size(), 1u);
    EXPECT_EQ(log.Matching("PENDING enrollment status. Manual approval is not supported.").size(), 1u);
}

// What the client tells of a GetCACert list handed to it.
class CCAListListener : public ISCEPClientListener {
public:
    void OnCACertificateReceived(const std::string& caCertificate, const std::string& encryptionCACertificate) override
    {
        // Kept in an optional so that a test can tell a call with empty strings from no call at
        // all.
        received = {caCertificate, encryptionCACertificate};
    }
    void OnSCEPCACapabilitiesReceived() override {}
    void OnSCEPThreadStarted() override {}
    void NotifyEnrollmentCertificateStatus(const std::vector<std::string>&, const std::string&,
                                           const CCertificateEnrollmentResult& result) override
    {
        failure = result;
    }
    std::optional<std::pair<std::string, std::string>> received;
    std::optional<CCertificateEnrollmentResult> failure;
};

// Of two or more certificates the CA is the first that signs and the encryption CA the first
// that enciphers keys; the walk stops at an entry it cannot read, which fails the enrolment
// with the CA-invalid error even when a later entry would do.
TEST(SCEPClientCAList, TheWalkStopsAtAnUnreadableEntry)
{
    // Entries are handed over in the order given; taken says whether the client should find its
    // two certificates among them.
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool taken;
    };
    const std::string sign = CAs().raSign->Pem();
    const std::string encrypt = CAs().raEncrypt->Pem();
    // The enciphering certificate comes first in the first case, so the choice must follow the key
    // usage and not the position. In the second, both usable certificates stand behind the
    // unreadable entry.
    const Case cases[] = {
        {"signing and enciphering", {encrypt, sign}, true},
        {"unreadable first", {"not a certificate", sign, encrypt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listener = std::make_shared<CCAListListener>();
        // No server and no core facilities are needed, because the list is passed straight to the
        // client and the listener records what follows.
        const auto client = CSCEPClient::Create(std::weak_ptr<ICoreFacilities>(), listener);
        s_DC_CERT* list = allocDCCert(static_cast<std::uint32_t>(c.entries.size()));
        ASSERT_NE(list, nullptr);
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            list->m_ppEntries[i] = OPENSSL_strdup(c.entries[i].c_str());
        }
        client->OnCACertificateResponseReceived(list);
        // The test frees the list itself right after the call, so the client has no claim on it;
        // the listener holds string copies.
        freeDCCert(&list);
        if (c.taken) {
            ASSERT_TRUE(listener->received);
            EXPECT_EQ(listener->received->first, sign);
            EXPECT_EQ(listener->received->second, encrypt);
            EXPECT_FALSE(listener->failure);
            continue;
        }
        EXPECT_FALSE(listener->received);
        // ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(listener->failure);
        EXPECT_EQ(listener->failure->m_eResult, eCERT_ENROLLMENT_ERR_NOT_CA_IS_INVALID);
        EXPECT_EQ(listener->failure->m_sMessage, kCAMissing);
    }
}

// Problems met before any server has answered, then a key size that is corrected and not refused.
TEST_F(SCEPClientTest, ConfigurationAndTransportFailures)
{
    struct Case {
        const char* name;
        std::function<void(CSCEPConfiguration&)> change;
        etCertificateEnrollmentResult result;
        const char* message;
    };
    // 1023 is the largest size below the limit of 1024. The last case has a complete
    // configuration, but points at a loopback port where nothing listens.
    const Case cases[] = {
        {"no server URL", [](CSCEPConfiguration& c) { c.m_sURL.clear(); }, eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION,
         "SCEP Client is not configured."},
        {"key size 1023", [](CSCEPConfiguration& c) { c.m_nKeySize = 1023; }, eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION,
         "Key length is lower than 1024."},
        {"empty CN", [](CSCEPConfiguration& c) { c.m_sCN.clear(); }, eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION,
         "Some configuration parameters are incorrect. Please contact your administrator."},
        {"nobody listening",
         [](CSCEPConfiguration& c) { c.m_sURL = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/scep"; },
         eCERT_ENROLLMENT_ERR_NOT_CONNECTED, kNotConnected},
    };
    // The starting point is restored for each case; otherwise the cleared URL of the first case
    // would make the later ones fail for the wrong reason.
    const CSCEPConfiguration sound = configuration;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configuration = sound;
        c.change(configuration);
        const EnrollmentOutcome outcome = Enroll(Script{});
        EXPECT_EQ(outcome.result.m_eResult, c.result) << outcome.result.m_sMessage;
        EXPECT_EQ(outcome.result.m_sMessage, c.message);
    }
    // A key size above what the client makes still enrols a 2048-bit key, and says so.
    configuration = sound;
    configuration.m_nKeySize = 4096;
    EXPECT_EQ(Enroll(Script{}).result.m_eResult, eCERT_ENROLLMENT_SUCCESS);
    EXPECT_EQ(log.Matching("the key will have 2048 bits").size(), 1u);
}

// Holds the first enrolment inside GetCACert, starts a second one, and then lets the first go on.
// The second start must only be logged, with no outcome of its own.
TEST_F(SCEPClientTest, SecondStartWhileRunningChangesNothing)
{
    Script slow;
    std::atomic<bool> release{false};
    // Separate from the fixture's mutex, which Answer holds while this callback waits.
    std::mutex gate;
    std::condition_variable opened;
    slow.caCertificates = [&] {
        std::unique_lock<std::mutex> lock(gate);
        // The predicate covers a release that comes before the wait, as well as spurious wake-ups;
        // the time limit lets the server answer even if the test has already failed.
        opened.wait_for(lock, kEnrollmentBound, [&] { return release.load(); });
        return PeerReply{200, std::string("application/x-x509-ca-cert"), AsText(DerOf(CAs().ca->Get()))};
    };
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Put in place by hand because Enroll would wait for the end, and here the test has to act
        // while the enrolment is running.
        script = slow;
    }
    Start();
    // The second start proves something only once the first is known to be running, so the test
    // waits for its log line.
    ASSERT_TRUE(log.WaitForMatching("Processing GetCertificateRequest", 1, kEnrollmentBound));
    Start();
    EXPECT_EQ(log.Matching("SCEP Thread is already running").size(), 1u);
    {
        const std::lock_guard<std::mutex> lock(gate);
        // Set under the gate, so the change cannot fall between the waiter's check and its going
        // to sleep, where the notification would be lost.
        release = true;
    }
    opened.notify_all();
    const std::optional<EnrollmentOutcome> outcome = driver->WaitForOutcome(0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << outcome->result.m_sMessage;
    // Two starts, one outcome.
    EXPECT_EQ(driver->OutcomeCount(), 1u);
}

// Covers the static helpers: from capability text to algorithm names, and from configuration
// values to the subject name.
TEST(SCEPCapabilitiesTest, AlgorithmsTheCapabilitiesChoose)
{
    struct Case {
        const char* capabilities;
        const char* digest;
        const char* cipher;
    };
    // Case and CR LF line ends do not matter. Of the two SHA-2 names the one listed first wins,
    // but SHA-1 is preferred to an MD5 listed before it. Without a known name the choice is SHA-1
    // and DES.
    const Case cases[] = {
        {"SHA-256\nSHA-512\nDES3", "sha-256", "3des"},
        {"SHA-256\r\nSHA-512\r\nDES3\r\n", "sha-256", "3des"},
        {"MD5\nsha-1", "sha1", "des"},
        {"md5", "md5", "des"},
        {"AES\nUpdate\nRenewal", "sha1", "des"},
        {"", "sha1", "des"},
    };
    for (const Case& c : cases) {
        const SCEPCACapabilities parsed = CSCEPClient::ParseCACapabilities(c.capabilities);
        EXPECT_STREQ(CSCEPClient::DigestName(CSCEPClient::GetSignatureAlgorithm(&parsed)), c.digest) << c.capabilities;
        EXPECT_STREQ(CSCEPClient::CipherName(CSCEPClient::GetEncryptionAlgorithm(&parsed)), c.cipher) << c.capabilities;
    }
    // Renewal stands last and is followed by CR LF, so a stray CR would hide it.
    EXPECT_TRUE(CSCEPClient::ParseCACapabilities("POSTPKIOperation\r\nGetNextCACert\r\nRenewal\r\n").m_bRenewal);
    EXPECT_EQ(CSCEPClient::CreateSubjectName("alice", "O=Example/C=US"), "/CN=alice/O=Example/C=US/");
    // An empty remainder adds nothing, so there is no doubled slash at the end.
    EXPECT_EQ(CSCEPClient::CreateSubjectName("alice", ""), "/CN=alice/");
    // "/CN=alice/" has 10 characters; with 252 more and the closing slash the name would have 263.
    // That is too long, and the answer is an empty string instead of a shortened name.
    EXPECT_EQ(CSCEPClient::CreateSubjectName("alice", std::string(252, 'x')), "");
}

}  // namespace
}  // namespace vantorkit::test::scep
