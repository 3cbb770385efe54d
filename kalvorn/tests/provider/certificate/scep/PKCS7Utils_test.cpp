// The PKCSReq pkiMessage checked by the openssl command, and CertRep replies
// built as a CA would (sound, or damaged one way each) checked against the
// transaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "provider/certificate/scep/PKCS7Utils.h"
#include "provider/certificate/scep/SCEPClientUtils.h"
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"
#include "provider/certificate/scep/SCEPTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test::scep {
namespace {

using ::testing::HasSubstr;
using TransactionHandle = std::unique_ptr<s_TRANSACTION, decltype(&FreeTransaction)>;

// Certificates with keys that the tests in this file share. Members are built in the order they
// are declared, so ca must stay above encrypt, which takes ca.get() as its issuer. stranger signs
// replies that are well formed but come from the wrong CA, and requester supplies the private key
// of the transactions.
struct Authorities {
    TestCertificatePtr ca = RSAAuthority("/CN=SCEP CA", 11);
    TestCertificatePtr encrypt = RSAAuthority("/CN=RA encrypt", 12, "keyUsage=keyEncipherment", ca.get());
    TestCertificatePtr stranger = RSAAuthority("/CN=Other CA", 13);
    TestCertificatePtr requester = RSAAuthority("/CN=requester", 14);
};

// Built on the first call and then shared, so the keys are made once. The object is not deleted,
// so raw pointers taken from it stay valid until the process ends.
Authorities& CAs()
{
    static Authorities* authorities = new Authorities();
    return *authorities;
}

class PKCS7UtilsTest : public CSCEPTest {
protected:
    // A transaction with its pkiMessage made, for the CA or its encryption certificate.
    TransactionHandle Transaction(bool withEncryptionCertificate = false)
    {
        // The request stores bare pointers into these strings, so they must be named locals that
        // live until PopulateTransaction has returned; a temporary's c_str() would dangle.
        const std::string key = CAs().requester->KeyPem();
        const std::string ca = CAs().ca->Pem();
        const std::string encrypt = CAs().encrypt->Pem();
        s_DC_REQ request;
        request.m_pszPrivateKey = key.c_str();
        request.m_pszSubject = "/CN=alice/O=Home/";
        request.m_pszChallengePassword = "secret";
        request.m_pszCACertificate = ca.c_str();
        request.m_pszEncryptionCACertificate = withEncryptionCertificate ? encrypt.c_str() : nullptr;
        request.m_pszSignatureAlgorithm = "sha-256";
        TransactionHandle transaction(CreateTransaction(), FreeTransaction);
        // 19 is the SCEP message type PKCSReq. It has to be set before CreatePKCS7Message, which
        // writes it into the signed messageType attribute as the text "19".
        transaction->m_unRequestType = 19;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function returns a handle.
        EXPECT_EQ(PopulateTransaction(&request, transaction.get()), 0);
        EXPECT_EQ(CreatePKCS7Message(transaction.get()), 0);
        return transaction;
    }

    // The reply a CA would send for the transaction.
    CertRep SoundReply(const s_TRANSACTION& transaction)
    {
        // The fixture keeps the new certificate, since the reply below holds a bare pointer to it.
        // The next call replaces it, so a reply has to be built and checked before another one is
        // prepared.
        issued = IssueFromRequest(transaction.m_pRequest, CAs().ca->Get(), CAs().ca->Key());
        CertRep reply;
        reply.transactionId = transaction.m_pszTransactionId;
        // The CA answers with the client's own senderNonce as recipientNonce; that echo, together
        // with the transaction id, ties the reply to this request.
        reply.recipientNonce = Bytes(transaction.m_pSenderNonce, transaction.m_pSenderNonce + 16);
        reply.issued = {issued.get(), CAs().ca->Get()};
        // The reply is enveloped for the certificate that signed the request, so the transaction's
        // signer key can open it.
        reply.recipient = transaction.m_pSignerCertificate;
        return reply;
    }

    // Decodes on a copy of the transaction, as the message layer does; the decrypted
    // content (after SUCCESS) is handed back and freed here.
    int Decode(const s_TRANSACTION& transaction, const Bytes& der, s_TRANSACTION& result, Bytes* content = nullptr)
    {
        // The assignment copies the struct's bare pointers, not what they point to. The original
        // transaction remains the owner, so the copy must not be given to FreeTransaction.
        result = transaction;
        // The payload starts out pointing into der, which the caller's vector owns. Only a decoded
        // SUCCESS puts an allocated buffer in its place, which is why the free below stands under
        // that condition.
        result.m_pReplyPayload = const_cast<unsigned char*>(der.data());
        result.m_nReplyPayloadLength = static_cast<std::int32_t>(der.size());
        // Preset to a value that no case sends, so that an expected -1 in the table means decoding
        // stopped before it had a status or fail info to store.
        result.m_nPKIStatus = -1;
        result.m_nFailInfo = -1;
        const int decoded = DecodePKCS7Message(&result);
        if (decoded == 0 && result.m_nPKIStatus == eSCEP_PKI_STATUS_SUCCESS) {
            // One byte past the counted length must be a readable zero: the content is terminated,
            // but the terminator is not part of the length.
            EXPECT_EQ(result.m_pReplyPayload[result.m_nReplyPayloadLength], 0);
            if (content != nullptr) {
                content->assign(result.m_pReplyPayload, result.m_pReplyPayload + result.m_nReplyPayloadLength);
            }
            OPENSSL_free(result.m_pReplyPayload);
        }
        return decoded;
    }

    CCapturingLogSink log;
    CScratchDirectory scratch;
    X509Handle issued;
};

// Peels the message layer by layer with the openssl command: the signature, then the envelope,
// then the PKCS#10 request inside. Each step reads the file that the one before it wrote, so the
// ASSERTs stop the test at the first layer that fails.
TEST_F(PKCS7UtilsTest, RequestPassesOpensslCmsVerifyAndDecrypt)
{
    const TransactionHandle transaction = Transaction();
    const std::string payload(reinterpret_cast<const char*>(transaction->m_pRequestPayload),
                              static_cast<std::size_t>(transaction->m_nRequestPayloadLength));
    // Base64 in lines of 64 characters, the last one ended too, no NUL.
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload.back(), '\n');
    EXPECT_EQ(payload.find('\0'), std::string::npos);
    // Walks the text line by line. With 86 bytes, for example, the first line runs from 0 to its
    // break at 64 and passes as a full line; the second starts at 65, breaks at 85, and passes
    // because 85 + 1 is the size.
    for (std::size_t start = 0; start < payload.size();) {
        const std::size_t end = payload.find('\n', start);
        EXPECT_TRUE(end - start == 64 || end + 1 == payload.size()) << "line at " << start;
        start = end + 1;
    }

    const std::string message = scratch.File("message.der");
    {
        const Bytes der = FromBase64(payload);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl opens it.
        std::ofstream(message, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    }
    // -noverify skips the chain check on the signer's certificate, which no CA vouches for yet;
    // the signature itself is still verified. -binary keeps the content from being changed as
    // text.
    ASSERT_TRUE(Openssl({"cms", "-verify", "-noverify", "-inform", "DER", "-in", message, "-binary", "-out",
                         scratch.File("envelope.der")}));
    const std::string key = scratch.Write("ca.key", CAs().ca->KeyPem());
    const std::string ca = scratch.Write("ca.pem", CAs().ca->Pem());
    ASSERT_TRUE(Openssl({"cms", "-decrypt", "-inform", "DER", "-in", scratch.File("envelope.der"), "-binary", "-inkey",
                         key, "-recip", ca, "-out", scratch.File("request.der")}));
    // Here -verify checks the request's own signature, which proves that the requester holds the
    // private key.
    const std::optional<std::string> request =
        Openssl({"req", "-inform", "DER", "-in", scratch.File("request.der"), "-noout", "-verify", "-text"});
    ASSERT_TRUE(request);
    EXPECT_THAT(*request, HasSubstr("Subject: CN = alice, O = Home"));
    EXPECT_THAT(*request, HasSubstr("challengePassword        :secret"));

    // The signed attributes: transId, messageType "19", a 16-byte senderNonce.
    const std::optional<std::string> printed = Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", message});
    ASSERT_TRUE(printed);
    // The dotted number is the SCEP messageType attribute; the value 19 is looked for on the next
    // line.
    EXPECT_THAT(*printed, HasSubstr("(2.16.840.1.113733.1.9.2)"));
    EXPECT_THAT(*printed, HasSubstr("PRINTABLESTRING:19"));
    EXPECT_THAT(*printed, HasSubstr(std::string("PRINTABLESTRING:") + transaction->m_pszTransactionId));
    EXPECT_THAT(*printed, HasSubstr("algorithm: sha256"));
    EXPECT_THAT(*printed, HasSubstr("object: contentType"));
    EXPECT_EQ(transaction->m_unSenderNonceLength, 16u);

    // A new message, a new nonce.
    const Bytes first(transaction->m_pSenderNonce, transaction->m_pSenderNonce + 16);
    // The old nonce is copied first because the same transaction is used again. Were the nonce
    // kept, a reply to the first message would also match the second.
    ASSERT_EQ(CreatePKCS7Message(transaction.get()), 0);
    EXPECT_NE(Bytes(transaction->m_pSenderNonce, transaction->m_pSenderNonce + 16), first);
}

// The same message is opened with both keys. Failing with the CA's key shows that the envelope has
// not been made out to the CA as well.
TEST_F(PKCS7UtilsTest, EnvelopeGoesToTheEncryptionCertificateWhenThereIsOne)
{
    const TransactionHandle transaction = Transaction(true);
    const Bytes der = FromBase64(std::string(reinterpret_cast<const char*>(transaction->m_pRequestPayload),
                                             static_cast<std::size_t>(transaction->m_nRequestPayloadLength)));
    PKIMessage toCA;
    // ReadPKIMessage answers with the step that failed, or with an empty string when the whole
    // message was read.
    EXPECT_EQ(ReadPKIMessage(der, CAs().ca->Get(), CAs().ca->Key(), toCA), "decryption");
    PKIMessage toRA;
    ASSERT_EQ(ReadPKIMessage(der, CAs().encrypt->Get(), CAs().encrypt->Key(), toRA), "");
    EXPECT_EQ(toRA.messageType, "19");
    // Transaction() names no encryption algorithm, so this is the default cipher.
    EXPECT_EQ(toRA.cipher, NID_des_ede3_cbc);
    EXPECT_EQ(toRA.challengePassword, "secret");
}

// One transaction serves all cases. Each case starts from a sound reply and makes one change, or
// has another CA sign it, so a refusal can be put down to that single difference.
TEST_F(PKCS7UtilsTest, RepliesAreCheckedAgainstTheTransaction)
{
    const TransactionHandle transaction = Transaction();
    // The cases cut this id to 31 characters or to one, or add a character, so a comparison
    // limited to the shorter length would let them through.
    const std::string id = transaction->m_pszTransactionId;
    const Bytes nonce(transaction->m_pSenderNonce, transaction->m_pSenderNonce + 16);
    struct Case {
        const char* name;
        std::function<void(CertRep&)> change;
        bool byStranger;
        int result;
        std::int32_t status;
        std::int32_t failInfo;
        // Part of the log text; exactly one message of the case must contain it.
        const char* logged;
    };
    // The expected status shows how far decoding came. pkiStatus "1" is stored and then refused,
    // so the result is 1 with status 1, while "0x" is refused before anything is stored and leaves
    // -1. Missing content is accepted for PENDING and FAILURE but not for SUCCESS.
    const Case cases[] = {
        {"success", [](CertRep&) {}, false, 0, 0, -1, "PKI STATUS: SUCCESS"},
        {"pending", [](CertRep& r) { r.pkiStatus = "3"; }, false, 0, 3, -1, "PKI STATUS: PENDING"},
        {"pending without content",
         [](CertRep& r) {
             r.pkiStatus = "3";
             r.issued.clear();
         },
         false, 0, 3, -1, "Zero length payload in PKCS#7"},
        {"failure badAlg",
         [](CertRep& r) {
             r.pkiStatus = "2";
             r.failInfo = "0";
             r.issued.clear();
         },
         false, 0, 2, 0, "PKI STATUS: FAILURE"},
        {"failure with unknown fail info",
         [](CertRep& r) {
             // The certificates stay in this reply, so it also shows that a FAILURE with content
             // still decodes. The unknown 7 is logged and passed on as it is.
             r.pkiStatus = "2";
             r.failInfo = "7";
         },
         false, 0, 2, 7, "Unknown PKI fail information"},
        {"failure without fail info", [](CertRep& r) { r.pkiStatus = "2"; }, false, 1, 2, -1,
         "Unable to find PKI fail information"},
        {"pki status 1", [](CertRep& r) { r.pkiStatus = "1"; }, false, 1, 1, -1, "Unable to find message type"},
        {"no pki status", [](CertRep& r) { r.pkiStatus.reset(); }, false, 1, -1, -1, "Unable to retrieve PKI status"},
        {"message type 19", [](CertRep& r) { r.messageType = "19"; }, false, 1, -1, -1, "Wrong message type = 19"},
        {"success without content", [](CertRep& r) { r.issued.clear(); }, false, 1, 0, -1,
         "Unable to decode PKCS#7 reply"},
        {"broken signature", [](CertRep& r) { r.damage = Damage::kSignature; }, false, 1, -1, -1,
         "Error verifying signature"},
        // The library's check answers 0, not -1, for these two: only 1 passes.
        {"digest list without the signer's digest", [](CertRep& r) { r.damage = Damage::kDigestAlgorithms; }, false,
         1, -1, -1, "Error verifying signature"},
        {"no messageDigest attribute", [](CertRep& r) { r.damage = Damage::kNoMessageDigest; }, false, 1, -1, -1,
         "Error verifying signature"},
        {"signed by another CA", [](CertRep&) {}, true, 1, -1, -1, "Error verifying signature"},
        // The whole transaction id must match, not a prefix of it.
        {"transaction id prefix", [&](CertRep& r) { r.transactionId = id.substr(0, 31); }, false, 1, -1, -1,
         "Transaction ID does not match"},
        {"one-character transaction id", [&](CertRep& r) { r.transactionId = id.substr(0, 1); }, false, 1, -1, -1,
         "Transaction ID does not match"},
        {"longer transaction id", [&](CertRep& r) { r.transactionId = id + "0"; }, false, 1, -1, -1,
         "Transaction ID does not match"},
        {"no transaction id", [&](CertRep& r) { r.transactionId.reset(); }, false, 1, -1, -1,
         "Unable to find transaction ID"},
        {"15-byte nonce", [&](CertRep& r) { r.recipientNonce = Bytes(nonce.begin(), nonce.begin() + 15); }, false, 1,
         -1, -1, "Nonce mismatch"},
        {"other nonce", [&](CertRep& r) { r.recipientNonce = Bytes(16, 0x5A); }, false, 1, -1, -1, "Nonce mismatch"},
        {"no recipient nonce", [](CertRep& r) { r.recipientNonce.reset(); }, false, 1, -1, -1,
         "Unable to find senderNonce"},
        {"status that is no number", [](CertRep& r) { r.pkiStatus = "0x"; }, false, 1, -1, -1,
         "Unable to find message type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, messages from earlier cases would be counted in the check for exactly one
        // match.
        log.Clear();
        CertRep spec = SoundReply(*transaction);
        c.change(spec);
        const TestCertificatePtr& signer = c.byStranger ? CAs().stranger : CAs().ca;
        const Bytes der = BuildCertRep(spec, signer->Get(), signer->Key());
        // An empty message would be refused too, and a case that expects a refusal would then pass
        // without testing its change.
        ASSERT_FALSE(der.empty());
        s_TRANSACTION result{};
        Bytes content;
        EXPECT_EQ(Decode(*transaction, der, result, &content), c.result);
        EXPECT_EQ(result.m_nPKIStatus, c.status);
        EXPECT_EQ(result.m_nFailInfo, c.failInfo);
        EXPECT_EQ(log.Matching(c.logged).size(), 1u) << c.logged;
        if (c.result == 0 && c.status == 0) {
            // The decrypted content holds the issued certificates.
            s_DC_CERT* list = nullptr;
            ASSERT_EQ(ExtractCARACertificates(content.data(), content.size(), &list, nullptr), 0);
            EXPECT_EQ(list->m_unCount, 2u);
            char* pem = nullptr;
            // With neither subject nor issuer given, the key alone decides. The list also holds
            // the CA certificate, which must be passed over.
            ASSERT_EQ(findDCCert(list, nullptr, nullptr, transaction->m_pSignerKey, &pem), 0);
            X509* found = nullptr;
            ASSERT_EQ(ReadPEMCertificate(pem, std::strlen(pem), &found), 0);
            EXPECT_EQ(X509_cmp(found, issued.get()), 0);
            X509_free(found);
            OPENSSL_free(pem);
            freeDCCert(&list);
        }
    }

    s_TRANSACTION result{};
    // An envelope with no signature around it: well-formed PKCS#7, but of a type that cannot be
    // checked against the CA.
    const Bytes notSigned = Envelope(Bytes{1, 2, 3}, CAs().ca->Get(), EVP_des_ede3_cbc());
    EXPECT_EQ(Decode(*transaction, notSigned, result), 1);
    EXPECT_EQ(log.Matching("PKCS#7 reply is not signed").size(), 1u);
    const Bytes garbage{0x30, 0x80, 0x00};
    EXPECT_EQ(Decode(*transaction, garbage, result), 1);
}

// Writes attributes and reads them back, then does the same with a memory BIO, to pin down what
// the returned lengths count and when a read is refused.
TEST_F(PKCS7UtilsTest, AttributeAndBIOReaders)
{
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
    const SCEPObjectIdentifiers ids = GetSCEPObjectIdentifiers();
    const unsigned char three[] = "3";
    const Bytes nonce(16, 0xA5);
    ASSERT_EQ(AddPrintableAttribute(attributes, ids.messageType, three, 1, V_ASN1_PRINTABLESTRING), 0);
    ASSERT_EQ(AddOctetAttribute(attributes, ids.senderNonce, nonce.data(), nonce.size(), V_ASN1_OCTET_STRING), 0);

    unsigned char* value = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(ReadSignedAttribute(attributes, ids.messageType, V_ASN1_PRINTABLESTRING, &value, &length), 0);
    // One character was written, but two are counted: for a printable string the length includes
    // the closing NUL. The octet string below comes back with its bare 16 bytes.
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), 2), std::string("3\0", 2));
    OPENSSL_free(value);
    ASSERT_EQ(ReadSignedAttribute(attributes, ids.senderNonce, V_ASN1_OCTET_STRING, &value, &length), 0);
    EXPECT_EQ(Bytes(value, value + length), nonce);
    OPENSSL_free(value);
    // The attribute is there, but under another ASN.1 type, and that is refused instead of
    // converted. The transId read further down fails because it was not added.
    EXPECT_EQ(ReadSignedAttribute(attributes, ids.senderNonce, V_ASN1_PRINTABLESTRING, &value, &length), 1);
    EXPECT_EQ(log.Matching("Wrong ASN.1 type").size(), 1u);
    EXPECT_EQ(ReadSignedAttribute(attributes, ids.transId, V_ASN1_PRINTABLESTRING, &value, &length), 1);
    // Frees the attributes along with the stack that holds them.
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);

    BIO* empty = BIO_new(BIO_s_mem());
    EXPECT_EQ(ReadAllBIOData(empty, true, &value, &length), 1);
    EXPECT_EQ(log.Matching("No data in BIO to read").size(), 1u);
    BIO_write(empty, "abc", 3);
    ASSERT_EQ(ReadAllBIOData(empty, true, &value, &length), 0);
    // Unlike the printable attribute, the NUL after the data is not counted here: three bytes in,
    // length 3, and still usable as a C string.
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "abc");
    OPENSSL_free(value);
    BIO_free(empty);
}

}  // namespace
}  // namespace vantorkit::test::scep
