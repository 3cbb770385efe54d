// How the host describes its client: the data directory, the product's names,
// the media configuration and the cellular call detection switch. A plain value
// holder; VTClient reads it once, at creation.
#pragma once

#include <memory>
#include <string>

#include "VTMediaConfiguration.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CClientConfiguration;
}

class VTClientConfiguration : public platform::foundation::NSObject {
public:
    // A configuration of the data directory; the other texts empty.
    static std::shared_ptr<VTClientConfiguration> initWithDataDirectory(const std::string& dataDirectory);

    const std::string& dataDirectory() const { return m_sDataDirectory; }
    void setDataDirectory(std::string value) { m_sDataDirectory = std::move(value); }
    const std::string& productName() const { return m_sProductName; }
    void setProductName(std::string value) { m_sProductName = std::move(value); }
    const std::string& productVersion() const { return m_sProductVersion; }
    void setProductVersion(std::string value) { m_sProductVersion = std::move(value); }
    std::shared_ptr<VTMediaConfiguration> mediaConfiguration() const { return m_pMediaConfiguration; }
    void setMediaConfiguration(std::shared_ptr<VTMediaConfiguration> value) { m_pMediaConfiguration = std::move(value); }
    bool cellularCallDetectionEnabled() const { return m_bCellularCallDetectionEnabled; }
    void setCellularCallDetectionEnabled(bool value) { m_bCellularCallDetectionEnabled = value; }

    // The native record, with the media engine (a vantorkit::media::IMediaEngine, may be null).
    std::shared_ptr<vantorkit::CClientConfiguration> nativeClientConfiguration(void* mediaEngine) const;

private:
    VTClientConfiguration() = default;

    std::string m_sDataDirectory;
    std::string m_sProductName;
    std::string m_sProductVersion;
    std::shared_ptr<VTMediaConfiguration> m_pMediaConfiguration;
    bool m_bCellularCallDetectionEnabled = true;
};
