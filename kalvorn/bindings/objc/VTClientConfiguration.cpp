#include "kalvorn/VTClientConfiguration.h"

#include "api/ClientConfiguration.h"

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::initWithDataDirectory(const std::string& dataDirectory)
{
    std::shared_ptr<VTClientConfiguration> configuration(new VTClientConfiguration());
    configuration->m_sDataDirectory = dataDirectory;
    configuration->m_pMediaConfiguration = VTMediaConfiguration::init();
    return configuration;
}

std::shared_ptr<vantorkit::CClientConfiguration> VTClientConfiguration::nativeClientConfiguration(
    void* mediaEngine) const
{
    auto record = std::make_shared<vantorkit::CClientConfiguration>(m_sDataDirectory, m_sProductName,
                                                                    m_sProductVersion);
    if (mediaEngine != nullptr) {
        // Without media settings: no engine and all four limits 0.
        vantorkit::CMediaConfiguration media;
        media.m_nAnyNetworkBandwidthLimit = 0;
        media.m_nCellularBandwidthLimit = 0;
        media.m_nMaxVideoResolution = 0;
        media.m_nDTMFPayloadType = 0;
        record->m_MediaConfiguration =
            m_pMediaConfiguration ? m_pMediaConfiguration->nativeConfiguration(mediaEngine) : media;
    }
    record->m_bCellularCallDetectionEnabled = m_bCellularCallDetectionEnabled;
    return record;
}
