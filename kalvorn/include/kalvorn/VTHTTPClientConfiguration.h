// The HTTP call service's time-outs of a user (in the signalling engine's unit) and
// whether codecs follow the caller's preferences.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

class VTHTTPClientConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTHTTPClientConfiguration() override;

    // 30, 33, 30 and YES.
    static std::shared_ptr<VTHTTPClientConfiguration> init();

    std::uint64_t localVideoResponseTimeout() const;
    void setLocalVideoResponseTimeout(std::uint64_t value);
    std::uint64_t responseTimeout() const;
    void setResponseTimeout(std::uint64_t value);
    std::uint64_t fastResponseTimeout() const;
    void setFastResponseTimeout(std::uint64_t value);
    bool selectCodecBasedOnCallerPreferences() const;
    void setSelectCodecBasedOnCallerPreferences(bool value);

private:
    VTHTTPClientConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
