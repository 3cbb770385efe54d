// Media tunnelled over TLS: certificates from the pool per kind of
// connection, TLS protocols on port 9, and certificates replaced on a reset.
#include "provider/sdp/MediaTunnelHandler.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <set>
#include <string>
#include <vector>

#include "SdpSessionBuilder.h"
#include "base/security/CertUtils.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// Hands out certificates "cert-N" / "thumb-N" / "key-N" and counts requests.
class CCountingCertificateManager : public CSelfSignedCertificateManager {
public:
    // The request is recorded before the failure check, so failed attempts count too. New
    // certificates are appended, and the numbering runs on across calls: a first request for 4
    // yields 1 to 4, and a later request for one yields 5.
    bool GetCertificates(std::uint16_t count, std::vector<CSelfSignedCertificate>& certificates) override
    {
        m_Requests.push_back(count);
        // A failure leaves both the output and the counter untouched, so the next successful
        // request continues with the next unused number.
        if (m_bFail) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(++m_nMade);
            certificates.push_back({"cert-" + n, "thumb-" + n, "key-" + n});
        }
        return true;
    }

    std::vector<std::uint16_t> m_Requests;
    bool m_bFail = false;
    int m_nMade = 0;
};

// Builds the lines in the fixed order audio, main video, presentation video and, if wanted, BFCP.
// The tests address connections by this position and expect certificate numbers to follow it, so a
// changed order would break them. Only the audio line gets an SRTP configuration, which the test
// for missing configurations relies on.
std::unique_ptr<media::CMediaSession> Session(bool withBFCP)
{
    auto session = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_SAVP,
                                                               {test::Group("10.0.0.5", 4000, 0)});
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(test::Config(
        media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP, {test::Crypto(1, 1, -1)}));
    test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4002, 1)});
    test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_PRESENTATION_VIDEO,
                                                 media::eMEDIA_PROTOCOL_RTP_AVP, {test::Group("10.0.0.5", 4004, 2)});
    if (withBFCP) {
        test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP, media::eMEDIA_PROTOCOL_UDP_BFCP,
                                                    {test::Group("10.0.0.5", 4006, 3)});
    }
    // Starts at 1 so that the tests can see the tunnel update turn it to -1.
    session->SetLocalMultipleVideoStreamSupportVersion(1);
    return session;
}

// Runs one update over a full session and compares each connection with a table row. The row
// index, the position in the session and the certificate number move together: row 0 is audio with
// number 1, row 3 is BFCP with number 4.
TEST(MediaTunnelHandler, EachKindGetsItsCertificateAndTheTlsProtocolOnPortNine)
{
    auto manager = std::make_shared<CCountingCertificateManager>();
    CMediaTunnelHandler handler(manager, false);
    auto session = Session(true);
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    // The second update meets a session that is already tunnelled. It must succeed again and use
    // the certificates already held, so the request list keeps its single entry of 4.
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    EXPECT_EQ(manager->m_Requests, (std::vector<std::uint16_t>{4}));  // asked once, then reused

    struct Expected {
        std::int32_t protocol;
        const char* number;
    };
    // The TLS variant depends on the protocol the line had before: RTP/SAVP becomes TLS/RTP/SAVP,
    // RTP/AVP becomes TLS/RTP/AVP, and UDP/BFCP becomes TLS/BFCP.
    const Expected expected[] = {{media::eMEDIA_PROTOCOL_TLS_RTP_SAVP, "1"},
                                 {media::eMEDIA_PROTOCOL_TLS_RTP_AVP, "2"},
                                 {media::eMEDIA_PROTOCOL_TLS_RTP_AVP, "3"},
                                 {media::eMEDIA_PROTOCOL_TLS_BFCP, "4"}};
    const auto connections = session->GetMediaConnections();
    ASSERT_EQ(connections.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const media::CMediaConnection& connection = *connections[i];
        EXPECT_TRUE(connection.IsTunneled()) << i;
        EXPECT_EQ(connection.GetMediaProtocol(), expected[i].protocol) << i;
        const media::CTransportAddress& local = connection.GetMediaAddressGroups().front().m_LocalAddress;
        // The port set by the session builder is overwritten, for example 4000 on the audio line
        // and 4006 on the BFCP line both become 9.
        EXPECT_EQ(local.GetPort(), 9) << i;
        EXPECT_EQ(local.GetTransport(), media::eMEDIA_TRANSPORT_TLS) << i;
        EXPECT_EQ(connection.GetFingerprint(), std::string("thumb-") + expected[i].number) << i;
        EXPECT_EQ(connection.GetLocalCertificate(), std::string("cert-") + expected[i].number) << i;
        EXPECT_EQ(connection.GetLocalPrivateKey(), std::string("key-") + expected[i].number) << i;
        EXPECT_FALSE(connection.IsDisabledLocally()) << i;
    }
    // The SRTP configuration carries a protocol of its own, which has to change along with that of
    // the connection, or the two would disagree.
    EXPECT_EQ(connections[0]->GetLocalCapabilities().GetSRTPCapabilityConfigs().front().GetMediaProtocol(),
              media::eMEDIA_PROTOCOL_TLS_RTP_SAVP);
    EXPECT_EQ(session->GetLocalMultipleVideoStreamSupportVersion(), -1);
    EXPECT_NE(test::Written(*session).find("m=audio 9 TLS/RTP/SAVP"), std::string::npos);
}

// Uses the real certificate manager instead of the counting one, so that the strings placed on the
// connections can be parsed by OpenSSL and checked against each other: fingerprint against
// certificate, and certificate against private key.
TEST(MediaTunnelHandler, ConnectionsGetCertificatesOfThePool)
{
    auto pool = std::make_shared<CSelfSignedCertificateManager>();
    pool->Initialize();
    CMediaTunnelHandler handler(pool, false);
    auto session = Session(true);
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    const std::string written = test::Written(*session);
    std::set<std::string> fingerprints;
    for (const media::CMediaConnection* connection : session->GetMediaConnections()) {
        // The smart pointer frees the certificate, also when a later assertion leaves the test
        // early.
        const X509Ptr certificate(StringToSSLStruct(connection->GetLocalCertificate()));
        ASSERT_TRUE(certificate);
        EXPECT_EQ(CCertUtils::GetCertSubjectName(certificate.get()), "/C=US/O=Norvane LLC./CN=localhost");
        EXPECT_EQ(connection->GetFingerprint(), CCertUtils::GetCertThumbprint_SHA256(certificate.get()));
        // The key comes back as a raw pointer and has to be freed by hand. The assertion that may
        // leave the test sits before there is anything to free, and the check after it is an
        // EXPECT, so the free below is still reached.
        EVP_PKEY* key =
            StringToSSLStruct<EVP_PKEY>(connection->GetLocalPrivateKey().c_str(), PEM_read_bio_PrivateKey, nullptr);
        ASSERT_NE(key, nullptr);
        // OpenSSL returns 1 only if the private key belongs to the public key in the certificate,
        // so this would catch a connection given the certificate of one pair and the key of
        // another.
        EXPECT_EQ(X509_check_private_key(certificate.get(), key), 1);
        EVP_PKEY_free(key);
        fingerprints.insert(connection->GetFingerprint());
    }
    // A set drops duplicates, so a size of 4 proves that no two connections share a certificate.
    EXPECT_EQ(fingerprints.size(), 4u);
    EXPECT_NE(written.find("a=fingerprint:SHA-256 " + session->GetAudioConnection()->GetFingerprint()),
              std::string::npos)
        << written;
}

// Leaving out BFCP must not shift the others: audio, main video and presentation keep numbers 1, 2
// and 3. A connection without SRTP configurations causes a warning, but the update still succeeds.
TEST(MediaTunnelHandler, WithoutBfcpOnlyThreeCertificatesAreUsedAndMissingConfigsWarn)
{
    auto manager = std::make_shared<CCountingCertificateManager>();
    CMediaTunnelHandler handler(manager, false);
    auto session = Session(false);
    test::CCapturingLogSink log;
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    std::vector<std::string> fingerprints;
    for (const media::CMediaConnection* connection : session->GetMediaConnections()) {
        fingerprints.push_back(connection->GetFingerprint());
    }
    EXPECT_EQ(fingerprints, (std::vector<std::string>{"thumb-1", "thumb-2", "thumb-3"}));
    // Both video connections have no SRTP configurations.
    EXPECT_EQ(log.Matching("CMediaTunnelHandler::MakeMediaConnectionTunneled(): No config capabilities found").size(),
              2u);
}

// The second constructor argument switches presentation off. The update still returns true, and
// the flags follow the session order, so the two false values are audio and main video and the two
// true values are presentation and BFCP.
TEST(MediaTunnelHandler, DisablePresentationDisablesPresentationAndBfcp)
{
    CMediaTunnelHandler handler(std::make_shared<CCountingCertificateManager>(), true);
    auto session = Session(true);
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    std::vector<bool> disabled;
    for (const media::CMediaConnection* connection : session->GetMediaConnections()) {
        disabled.push_back(connection->IsDisabledLocally());
    }
    EXPECT_EQ(disabled, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(session->GetLocalMultipleVideoStreamSupportVersion(), -1);
}

// Covers two separate causes, a handler without a manager and a manager that cannot deliver. Both
// must make the update return false, and the log has to tell them apart.
TEST(MediaTunnelHandler, WithoutCertificatesTheUpdateFails)
{
    test::CCapturingLogSink log;
    auto session = Session(true);
    CMediaTunnelHandler orphan(nullptr, false);
    EXPECT_FALSE(orphan.UpdateMediaSessionForTunnel(*session));
    EXPECT_EQ(log.Matching("Failed to get the list of certificates because CertificateManager is not instantiated")
                  .size(),
              1u);

    auto manager = std::make_shared<CCountingCertificateManager>();
    manager->m_bFail = true;
    CMediaTunnelHandler handler(manager, false);
    EXPECT_FALSE(handler.UpdateMediaSessionForTunnel(*session));
    const auto lines = log.Matching("UpdateMediaSessionForTunnel(): Failed to get the list of certificates");
    ASSERT_EQ(lines.size(), 2u);
    const std::string ending = ": Failed to get the list of certificates";
    // The subtraction below is unsigned and would wrap around if the line were shorter than the
    // ending, so the length is asserted first.
    ASSERT_GE(lines[1].size(), ending.size());
    // The line has to stop right after the general message, because the reason about the missing
    // manager does not apply to this handler.
    EXPECT_EQ(lines[1].substr(lines[1].size() - ending.size()), ending);
    // Certificates are needed before a connection is changed, so a failed update leaves the audio
    // line as it was.
    EXPECT_FALSE(session->GetAudioConnection()->IsTunneled());
    EXPECT_TRUE(handler.GetCertificates().empty());
}

// Follows one handler through a first fetch, a reset that fails, a reset that works and the update
// that applies the result. The order matters because the expected certificate numbers and the
// request list build up over these steps.
TEST(MediaTunnelHandler, ResetReplacesCertificatesPerKindAndAFailureKeepsTheOld)
{
    auto manager = std::make_shared<CCountingCertificateManager>();
    CMediaTunnelHandler handler(manager, false);
    auto session = Session(true);
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));

    manager->m_bFail = true;
    test::CCapturingLogSink log;
    handler.ResetCertificates(*session);
    // Each of the four kinds is tried on its own, so one failure does not stop the next and four
    // messages appear.
    EXPECT_EQ(log.Matching("CMediaTunnelHandler::operator()(): Failed to get a new certificate to reset.").size(), 4u);
    ASSERT_EQ(handler.GetCertificates().size(), 4u);
    EXPECT_EQ(handler.GetCertificates()[0].m_sThumbprint, "thumb-1");
    for (const media::CMediaConnection* connection : session->GetMediaConnections()) {
        // The ports go from 9 to 0 even though no new certificate was obtained.
        EXPECT_EQ(connection->GetMediaAddressGroups().front().m_LocalAddress.GetPort(), 0);
    }

    manager->m_bFail = false;
    handler.ResetCertificates(*session);
    // The 4 is the first update, the next four single requests are the failed reset and the last
    // four the successful one.
    EXPECT_EQ(manager->m_Requests, (std::vector<std::uint16_t>{4, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Failed requests used up no numbers, so the renewal starts at 5: audio gets 5, main video 6,
    // presentation 7 and BFCP 8.
    EXPECT_EQ(log.Matching("Presentation Video session certificate has been reset. New certificate thumbprint=thumb-7")
                  .size(),
              1u);
    // The connections keep their certificates until the next update applies the new ones.
    EXPECT_EQ(session->GetAudioConnection()->GetFingerprint(), "thumb-1");
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    std::vector<std::string> fingerprints;
    for (const media::CMediaConnection* connection : session->GetMediaConnections()) {
        fingerprints.push_back(connection->GetFingerprint());
    }
    EXPECT_EQ(fingerprints, (std::vector<std::string>{"thumb-5", "thumb-6", "thumb-7", "thumb-8"}));
    // Still 4 + 4 + 4 single and grouped requests in 9 calls at most: the update took the renewed
    // certificates from the handler and did not ask the manager again.
    EXPECT_EQ(manager->m_Requests.size(), 9u);
}

// With no certificates held there is nothing to replace, so the reset leaves the list empty. The
// update afterwards fetches the full set of 4, although this session has no BFCP line.
TEST(MediaTunnelHandler, ResetBeforeTheFirstCertificatesLeavesTheFetchToTheUpdate)
{
    auto manager = std::make_shared<CCountingCertificateManager>();
    CMediaTunnelHandler handler(manager, false);
    auto session = Session(false);
    handler.ResetCertificates(*session);
    EXPECT_TRUE(handler.GetCertificates().empty());
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    EXPECT_EQ(handler.GetCertificates().size(), 4u);

    // A connection without address groups and a handler without a manager are passed over.
    test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP, media::eMEDIA_PROTOCOL_TCP_BFCP, {});
    ASSERT_TRUE(handler.UpdateMediaSessionForTunnel(*session));
    // Having no address to rewrite must not keep the connection from being switched, here from
    // TCP/BFCP to TLS/BFCP.
    EXPECT_EQ(session->GetBFCPConnection()->GetMediaProtocol(), media::eMEDIA_PROTOCOL_TLS_BFCP);
    // Resetting also sets ports, so it has to cope with the connection whose list of address
    // groups is empty.
    handler.ResetCertificates(*session);
    test::CCapturingLogSink log;
    CMediaTunnelHandler orphan(nullptr, false);
    orphan.ResetCertificates(*session);
    // Without a manager the reset reports four failures, even though this handler never held a
    // certificate.
    EXPECT_EQ(log.Matching("Failed to get a new certificate to reset.").size(), 4u);
}

}  // namespace
}  // namespace vantorkit
