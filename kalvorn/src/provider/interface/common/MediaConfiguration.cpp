/*
 * Manages the counted reference on the media engine through construction, copy, assignment and
 * destruction: each non-null pointer stored here is matched by one AddRef and, in the end, one
 * Release. A field added to the class must also be added to the copy constructor and to the
 * assignment, as both list the fields by hand.
 */
#include "provider/interface/common/MediaConfiguration.h"

#include "platform/pellumar/MediaEngine.h"

namespace vantorkit {

CMediaConfiguration::CMediaConfiguration(media::IMediaEngine* engine) : m_pMediaEngine(engine)
{
    if (m_pMediaEngine != nullptr) {
        m_pMediaEngine->AddRef();
    }
}

CMediaConfiguration::CMediaConfiguration(const CMediaConfiguration& other)
    : m_nAnyNetworkBandwidthLimit(other.m_nAnyNetworkBandwidthLimit),
      m_nCellularBandwidthLimit(other.m_nCellularBandwidthLimit),
      m_nMaxVideoResolution(other.m_nMaxVideoResolution),
      m_nDTMFPayloadType(other.m_nDTMFPayloadType),
      m_pMediaEngine(other.m_pMediaEngine)
{
    if (m_pMediaEngine != nullptr) {
        m_pMediaEngine->AddRef();
    }
}

CMediaConfiguration& CMediaConfiguration::operator=(const CMediaConfiguration& other)
{
    // The new reference first, so that assigning an engine to itself keeps it.
    if (other.m_pMediaEngine != nullptr) {
        other.m_pMediaEngine->AddRef();
    }
    // With a single reference held, self-assignment goes from 1 to 2 and back to 1; releasing
    // first would reach 0.
    if (m_pMediaEngine != nullptr) {
        m_pMediaEngine->Release();
    }
    m_pMediaEngine = other.m_pMediaEngine;
    m_nAnyNetworkBandwidthLimit = other.m_nAnyNetworkBandwidthLimit;
    m_nCellularBandwidthLimit = other.m_nCellularBandwidthLimit;
    m_nMaxVideoResolution = other.m_nMaxVideoResolution;
    m_nDTMFPayloadType = other.m_nDTMFPayloadType;
    return *this;
}

CMediaConfiguration::~CMediaConfiguration()
{
    if (m_pMediaEngine != nullptr) {
        m_pMediaEngine->Release();
    }
}

}  // namespace vantorkit
