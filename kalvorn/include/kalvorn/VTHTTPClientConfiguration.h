// The HTTP call service's time-outs of a user (in the signalling engine's unit) and
// whether codecs follow the caller's preferences.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CHTTPClientConfiguration;
}

class VTHTTPClientConfiguration : public platform::foundation::NSObject {
public:
    // 30, 33, 30 and YES.
    static std::shared_ptr<VTHTTPClientConfiguration> init();
    static std::shared_ptr<VTHTTPClientConfiguration> initWithNativeConfiguration(
        const vantorkit::CHTTPClientConfiguration* configuration);

    // Each time-out keeps its low 32 bits.
    vantorkit::CHTTPClientConfiguration nativeConfiguration() const;

    std::uint64_t localVideoResponseTimeout() const { return m_unLocalVideoResponseTimeout; }
    void setLocalVideoResponseTimeout(std::uint64_t value) { m_unLocalVideoResponseTimeout = value; }
    std::uint64_t responseTimeout() const { return m_unResponseTimeout; }
    void setResponseTimeout(std::uint64_t value) { m_unResponseTimeout = value; }
    std::uint64_t fastResponseTimeout() const { return m_unFastResponseTimeout; }
    void setFastResponseTimeout(std::uint64_t value) { m_unFastResponseTimeout = value; }
    bool selectCodecBasedOnCallerPreferences() const { return m_bSelectCodecBasedOnCallerPreferences; }
    void setSelectCodecBasedOnCallerPreferences(bool value) { m_bSelectCodecBasedOnCallerPreferences = value; }

private:
    VTHTTPClientConfiguration() = default;

    std::uint64_t m_unLocalVideoResponseTimeout = 0;
    std::uint64_t m_unResponseTimeout = 0;
    std::uint64_t m_unFastResponseTimeout = 0;
    bool m_bSelectCodecBasedOnCallerPreferences = false;
};
