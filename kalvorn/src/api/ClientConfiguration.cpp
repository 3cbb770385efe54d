/*
 * Copies the texts it is given into a client configuration and composes the user-agent name from
 * them.
 */
#include "api/ClientConfiguration.h"

namespace vantorkit {

CClientConfiguration::CClientConfiguration(const std::string& dataDirectory, const std::string& productName,
                                           const std::string& productVersion, const std::string& platform,
                                           const std::string& osVersion, const std::string& buildNumber,
                                           const std::string& vendorName)
    : m_sProductName(productName),
      m_sProductVersion(productVersion),
      m_sPlatform(platform),
      m_sOSVersion(osVersion),
      m_sBuildNumber(buildNumber),
      m_sVendorName(vendorName),
      m_sDataDirectory(dataDirectory)
{
    // Composed once, when the members are already set: changing a product text later leaves the
    // name as it was. An empty text still leaves its separators in place.
    m_sUserAgentName =
        m_sProductName + "/" + m_sProductVersion + " (" + m_sBuildNumber + "; Norvane VTK; " + m_sPlatform + ")";
}

}  // namespace vantorkit
