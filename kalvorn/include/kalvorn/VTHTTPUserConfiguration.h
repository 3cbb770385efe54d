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

class VTHTTPUserConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTHTTPUserConfiguration() override;

    // NO, an empty suite list, NO, calling preference 1, the default time-outs,
    // tunnelling off, address mode 0.
    static std::shared_ptr<VTHTTPUserConfiguration> init();

    bool isEnabled() const;
    void setEnabled(bool value);
    // In order of preference; nil or empty keeps the native default 1, 2, 0.
    const std::optional<std::vector<std::int64_t>>& mediaEncryptionCipherList() const;
    void setMediaEncryptionCipherList(std::optional<std::vector<std::int64_t>> value);
    bool SRTCPEnabled() const;
    void setSRTCPEnabled(bool value);
    std::shared_ptr<VTHTTPClientConfiguration> HTTPClientConfiguration() const;
    void setHTTPClientConfiguration(std::shared_ptr<VTHTTPClientConfiguration> value);
    bool isMediaTunnelingEnabled() const;
    void setMediaTunnelingEnabled(bool value);
    bool isMediaTunnelingEnforced() const;
    void setMediaTunnelingEnforced(bool value);
    // 0 never, 1 any network, 2 Wi-Fi only, 3 as 1.
    std::int64_t voipCallingPreference() const;
    void setVoipCallingPreference(std::int64_t value);
    // 1 and 3 are native 1; 2 and anything else native 0.
    std::int64_t mediaAddressMode() const;
    void setMediaAddressMode(std::int64_t value);

private:
    VTHTTPUserConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
