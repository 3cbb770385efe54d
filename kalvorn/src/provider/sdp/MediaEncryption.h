// The encryption a running connection's details report, from its negotiated crypto.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pellumar/Crypto.h"
#include "platform/pellumar/MediaTypes.h"

namespace vantorkit {

// Suites 0 to 4 report types 0, 2, 1, 4, 3; RTCP is encrypted unless the crypto
// says otherwise. Without a crypto nothing changes.
inline void FillEncryptionDetails(const std::optional<media::CCryptoInfo>& crypto, std::int32_t& type,
                                  bool& rtcpEncrypted)
{
    if (!crypto) {
        return;
    }
    static constexpr std::int32_t kTypes[] = {0, 2, 1, 4, 3};
    if (crypto->m_nCryptoSuite >= 0 && crypto->m_nCryptoSuite <= 4) {
        type = kTypes[crypto->m_nCryptoSuite];
    }
    rtcpEncrypted = (crypto->m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP) == 0;
}

}  // namespace vantorkit
