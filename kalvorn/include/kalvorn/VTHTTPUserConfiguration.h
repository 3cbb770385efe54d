// A user's settings for the HTTP call service: whether it is on, the SRTP suites
// offered, SRTCP, the calling preference, the time-outs, media tunnelling and the
// media address mode. Each conversion to the native record makes a new guest
// identity ("rmxGuest/" and a fresh UUID) with its credential provider.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VTHTTPClientConfiguration.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CHTTPUserConfiguration;
}

class VTHTTPUserConfiguration : public platform::foundation::NSObject {
public:
    // NO, an empty suite list, NO, calling preference 1, the default time-outs,
    // tunnelling off, address mode 0.
    static std::shared_ptr<VTHTTPUserConfiguration> init();
    // The record's suites are not read back: the list is empty.
    static std::shared_ptr<VTHTTPUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CHTTPUserConfiguration* configuration);

    vantorkit::CHTTPUserConfiguration nativeConfiguration() const;

    // SRTP suites: 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32,
    // 3 AES_256_CM_HMAC_SHA1_80, 4 AES_256_CM_HMAC_SHA1_32; anything else is 0, no SRTP.
    static std::uint32_t mapCryptoSuite(std::uint32_t suite);
    // 1 to 3 stay as they are, anything else becomes 0.
    static std::int64_t mapMediaAddressMode(std::int64_t mode);

    bool isEnabled() const { return m_bEnabled; }
    void setEnabled(bool value) { m_bEnabled = value; }
    // In order of preference; nil or empty keeps the native default 1, 2, 0.
    const std::optional<std::vector<std::int64_t>>& mediaEncryptionCipherList() const
    {
        return m_MediaEncryptionCipherList;
    }
    void setMediaEncryptionCipherList(std::optional<std::vector<std::int64_t>> value)
    {
        m_MediaEncryptionCipherList = std::move(value);
    }
    bool SRTCPEnabled() const { return m_bSRTCPEnabled; }
    void setSRTCPEnabled(bool value) { m_bSRTCPEnabled = value; }
    std::shared_ptr<VTHTTPClientConfiguration> HTTPClientConfiguration() const { return m_pHTTPClientConfiguration; }
    void setHTTPClientConfiguration(std::shared_ptr<VTHTTPClientConfiguration> value)
    {
        m_pHTTPClientConfiguration = std::move(value);
    }
    bool isMediaTunnelingEnabled() const { return m_bMediaTunnelingEnabled; }
    void setMediaTunnelingEnabled(bool value) { m_bMediaTunnelingEnabled = value; }
    bool isMediaTunnelingEnforced() const { return m_bMediaTunnelingEnforced; }
    void setMediaTunnelingEnforced(bool value) { m_bMediaTunnelingEnforced = value; }
    // 0 never, 1 any network, 2 Wi-Fi only, 3 as 1.
    std::int64_t voipCallingPreference() const { return m_nVoipCallingPreference; }
    void setVoipCallingPreference(std::int64_t value) { m_nVoipCallingPreference = value; }
    // 1 and 3 are native 1; 2 and anything else native 0.
    std::int64_t mediaAddressMode() const { return m_nMediaAddressMode; }
    void setMediaAddressMode(std::int64_t value) { m_nMediaAddressMode = value; }

private:
    VTHTTPUserConfiguration() = default;

    bool m_bEnabled = false;
    std::optional<std::vector<std::int64_t>> m_MediaEncryptionCipherList;
    bool m_bSRTCPEnabled = false;
    std::shared_ptr<VTHTTPClientConfiguration> m_pHTTPClientConfiguration;
    bool m_bMediaTunnelingEnabled = false;
    bool m_bMediaTunnelingEnforced = false;
    std::int64_t m_nVoipCallingPreference = 0;
    std::int64_t m_nMediaAddressMode = 0;
};
