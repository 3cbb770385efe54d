/*
 * Rewrites a media session so that its media goes through a TLS tunnel.
 * UpdateMediaSessionForTunnel obtains the certificates once, keeps them in m_Certificates and
 * passes one to each connection it tunnels through MakeMediaConnectionTunneled. ResetCertificates
 * replaces stored entries by the slot SlotOf gives, so that order must match the connection array
 * of the update. A reset does not write certificates into the connections; that happens at the
 * next update.
 */
#include "provider/sdp/MediaTunnelHandler.h"

#include "base/Log.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"

namespace vantorkit {
namespace {

constexpr std::uint16_t kTunnelPort = 9;

// The TLS form of a protocol; others stay.
std::int32_t TunneledProtocol(std::int32_t protocol, bool withBFCP)
{
    // Protocols already in their TLS form fall to the default and stay, so a session can be
    // updated repeatedly. Without withBFCP the two BFCP protocols stay as they are too.
    switch (protocol) {
    case media::eMEDIA_PROTOCOL_RTP_AVP:
        return media::eMEDIA_PROTOCOL_TLS_RTP_AVP;
    case media::eMEDIA_PROTOCOL_RTP_SAVP:
        return media::eMEDIA_PROTOCOL_TLS_RTP_SAVP;
    case media::eMEDIA_PROTOCOL_TCP_BFCP:
    case media::eMEDIA_PROTOCOL_UDP_BFCP:
        return withBFCP ? std::int32_t(media::eMEDIA_PROTOCOL_TLS_BFCP) : protocol;
    default:
        return protocol;
    }
}

// The certificate slot of a media type, or -1.
int SlotOf(std::int32_t mediaType)
{
    switch (mediaType) {
    case media::eMEDIA_TYPE_AUDIO:
        return 0;
    case media::eMEDIA_TYPE_VIDEO:
        return 1;
    case media::eMEDIA_TYPE_PRESENTATION_VIDEO:
        return 2;
    case media::eMEDIA_TYPE_BFCP:
        return 3;
    default:
        return -1;
    }
}

}  // namespace

CMediaTunnelHandler::CMediaTunnelHandler(std::shared_ptr<CSelfSignedCertificateManager> certificateManager,
                                         bool disablePresentation)
    : m_pCertificateManager(std::move(certificateManager)), m_bDisablePresentation(disablePresentation)
{
}

bool CMediaTunnelHandler::UpdateMediaSessionForTunnel(media::CMediaSession& session)
{
    VT_LOG_DEBUG << CLogMethod{"CMediaTunnelHandler", "UpdateMediaSessionForTunnel"};
    // The certificates are kept between calls, so later updates present the same fingerprints
    // until ResetCertificates replaces them.
    if (m_Certificates.empty()) {
        if (!m_pCertificateManager) {
            VT_LOG_ERROR << CLogMethod{"CMediaTunnelHandler", "UpdateMediaSessionForTunnel"}
                         << ": Failed to get the list of certificates because CertificateManager is not instantiated";
            return false;
        }
        std::vector<CSelfSignedCertificate> certificates;
        if (!m_pCertificateManager->GetCertificates(4, certificates) || certificates.size() < 4) {
            VT_LOG_ERROR << CLogMethod{"CMediaTunnelHandler", "UpdateMediaSessionForTunnel"}
                         << ": Failed to get the list of certificates";
            return false;
        }
        // Trims a longer answer to the four slots. The member is set only after full success, so a
        // failed attempt leaves it empty and the next update tries again.
        certificates.resize(4);
        m_Certificates = std::move(certificates);
    }
    media::CMediaConnection* connections[] = {session.GetAudioConnection(), session.GetVideoConnection(), nullptr,
                                              session.GetBFCPConnection()};
    const auto presentation = session.GetVideoConnectionsByType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    // Only the first presentation connection is tunnelled; an absent connection leaves a null
    // entry that the loop skips.
    connections[2] = presentation.empty() ? nullptr : presentation.front();
    for (std::size_t slot = 0; slot < 4; ++slot) {
        if (connections[slot]) {
            MakeMediaConnectionTunneled(*connections[slot], m_Certificates[slot]);
        }
    }
    // CSDP offers multiple video streams only at version 1, so -1 keeps the attribute out of a
    // tunnelled offer.
    session.SetLocalMultipleVideoStreamSupportVersion(-1);
    if (m_bDisablePresentation) {
        // Runs over all connections, not just the four tunnelled above, so further presentation
        // connections are disabled as well.
        for (media::CMediaConnection* connection : session.GetMediaConnections()) {
            if (connection->GetMediaType() == media::eMEDIA_TYPE_PRESENTATION_VIDEO ||
                connection->GetMediaType() == media::eMEDIA_TYPE_BFCP) {
                connection->Disable();
            }
        }
    }
    return true;
}

void CMediaTunnelHandler::MakeMediaConnectionTunneled(media::CMediaConnection& connection,
                                                      const CSelfSignedCertificate& certificate)
{
    connection.SetTunneled(true);
    connection.SetMediaProtocol(TunneledProtocol(connection.GetMediaProtocol(), true));
    // Only the first address group is moved to the tunnel port; a connection without groups still
    // gets its protocol and certificate.
    if (!connection.GetMediaAddressGroups().empty()) {
        media::CTransportAddress& local = connection.GetMediaAddressGroups().front().m_LocalAddress;
        local.SetPort(kTunnelPort);
        local.SetTransport(media::eMEDIA_TRANSPORT_TLS);
    }
    // The fingerprint, certificate and private key must come from the same entry, since the peer
    // checks the certificate against the announced fingerprint.
    connection.SetFingerprint(certificate.m_sThumbprint);
    connection.SetLocalCertificate(certificate.m_sCertificate);
    connection.SetLocalPrivateKey(certificate.m_sPrivateKey);
    auto& configs = connection.GetLocalCapabilities().GetSRTPCapabilityConfigs();
    if (configs.empty()) {
        VT_LOG_WARNING << CLogMethod{"CMediaTunnelHandler", "MakeMediaConnectionTunneled"}
                       << ": No config capabilities found";
        return;
    }
    // CSDP::SetMediaProtocol prefers the first config's protocol over the connection's when that
    // config is the actual one, so the TLS form is needed in both places.
    configs.front().SetMediaProtocol(TunneledProtocol(configs.front().GetMediaProtocol(), false));
}

void CMediaTunnelHandler::ResetCertificates(media::CMediaSession& session)
{
    static const char* const kResetTexts[] = {
        ": Audio session certificate has been reset. New certificate thumbprint=",
        ": Video session certificate has been reset. New certificate thumbprint=",
        ": Presentation Video session certificate has been reset. New certificate thumbprint=",
        ": BFCP session certificate has been reset. New certificate thumbprint=",
    };
    for (media::CMediaConnection* connection : session.GetMediaConnections()) {
        // The port is cleared even if no new certificate can be had; for a tunnelled connection
        // the next update sets it to the tunnel port again.
        if (!connection->GetMediaAddressGroups().empty()) {
            connection->GetMediaAddressGroups().front().m_LocalAddress.SetPort(0);
        }
        std::vector<CSelfSignedCertificate> fresh;
        if (!m_pCertificateManager || !m_pCertificateManager->GetCertificates(1, fresh) || fresh.empty()) {
            VT_LOG_ERROR << CLogMethod{"CMediaTunnelHandler", "operator()"}
                         << ": Failed to get a new certificate to reset.";
            // A failure costs only this connection its new certificate: its slot keeps the old one
            // and the loop goes on.
            continue;
        }
        const int slot = SlotOf(connection->GetMediaType());
        // Before the first four certificates there is nothing to replace: the next update fetches them.
        if (slot < 0 || static_cast<std::size_t>(slot) >= m_Certificates.size()) {
            continue;
        }
        // Two connections of one media type share a slot, so the certificate fetched for the later
        // one remains.
        m_Certificates[static_cast<std::size_t>(slot)] = fresh.front();
        VT_LOG_DEBUG << CLogMethod{"CMediaTunnelHandler", "operator()"} << kResetTexts[slot]
                     << fresh.front().m_sThumbprint;
    }
}

}  // namespace vantorkit
