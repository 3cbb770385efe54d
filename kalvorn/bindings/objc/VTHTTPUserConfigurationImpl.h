// What a VTHTTPUserConfiguration keeps, and its conversions from and to the native record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/UserConfiguration.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTHTTPUserConfiguration.h"

struct VT_HIDDEN VTHTTPUserConfiguration::Impl {
    // The record's suites are not read back: the list is empty.
    static std::shared_ptr<VTHTTPUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CHTTPUserConfiguration* configuration);
    // A new record, with a new guest identity ("rmxGuest/" and a fresh UUID) and its
    // credential provider each time.
    static vantorkit::CHTTPUserConfiguration nativeConfiguration(const VTHTTPUserConfiguration& object);

    // SRTP suites: 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32,
    // 3 AES_256_CM_HMAC_SHA1_80, 4 AES_256_CM_HMAC_SHA1_32; anything else is 0, no SRTP.
    static std::uint32_t mapCryptoSuite(std::uint32_t suite);
    // 1 to 3 stay as they are, anything else becomes 0.
    static std::int64_t mapMediaAddressMode(std::int64_t mode);

    bool m_bEnabled = false;
    std::optional<std::vector<std::int64_t>> m_MediaEncryptionCipherList;
    bool m_bSRTCPEnabled = false;
    std::shared_ptr<VTHTTPClientConfiguration> m_pHTTPClientConfiguration;
    bool m_bMediaTunnelingEnabled = false;
    bool m_bMediaTunnelingEnforced = false;
    std::int64_t m_nVoipCallingPreference = 0;
    std::int64_t m_nMediaAddressMode = 0;
};
