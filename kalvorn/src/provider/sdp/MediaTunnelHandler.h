// Media tunnelled over TLS: each audio, video, presentation and BFCP
// connection gets a self-signed certificate and the TLS form of its protocol,
// on port 9. Core thread only; getting certificates may wait for the pool's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/certificate/SelfSignedCertificateManager.h"

namespace vantorkit {

namespace media {
class CMediaConnection;
class CMediaSession;
}  // namespace media

class CMediaTunnelHandler {
public:
    static constexpr std::uint32_t kVideoBandwidthLimitKbps = 512;

    CMediaTunnelHandler(std::shared_ptr<CSelfSignedCertificateManager> certificateManager, bool disablePresentation);
    virtual ~CMediaTunnelHandler() = default;

    // Four certificates the first time; false when they cannot be had.
    bool UpdateMediaSessionForTunnel(media::CMediaSession& session);
    void MakeMediaConnectionTunneled(media::CMediaConnection& connection, const CSelfSignedCertificate& certificate);
    // New certificates for the session's kinds; the next update applies them.
    void ResetCertificates(media::CMediaSession& session);

    std::uint32_t GetAnyNetworkBandwidthLimit() const { return kVideoBandwidthLimitKbps; }
    std::uint32_t GetCellularBandwidthLimit() const { return kVideoBandwidthLimitKbps; }
    const std::vector<CSelfSignedCertificate>& GetCertificates() const { return m_Certificates; }

private:
    std::shared_ptr<CSelfSignedCertificateManager> m_pCertificateManager;
    // Audio, main video, presentation video, BFCP.
    std::vector<CSelfSignedCertificate> m_Certificates;
    bool m_bDisablePresentation;
};

}  // namespace vantorkit
