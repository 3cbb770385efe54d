// How the host describes a user that VTClient creates.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CUserConfiguration;
}

class VTUserConfiguration : public platform::foundation::NSObject {
public:
    static std::shared_ptr<VTUserConfiguration> init();

    bool bandwidthRegulationEnabled() const { return m_bBandwidthRegulationEnabled; }
    void setBandwidthRegulationEnabled(bool value) { m_bBandwidthRegulationEnabled = value; }

    // The native record, by value.
    vantorkit::CUserConfiguration nativeConfiguration() const;

private:
    VTUserConfiguration() = default;

    bool m_bBandwidthRegulationEnabled = true;
};
