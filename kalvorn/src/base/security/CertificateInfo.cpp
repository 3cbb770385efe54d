/*
 * Formats a certificate's details as a multi-line text block, leaving out thumbprints, key usages
 * and the start of validity.
 */
#include "base/security/CertificateInfo.h"

#include "base/StringUtils.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, const CCertificateInfo& info)
{
    // The date format ends in a space to set off the zone text, which an invalid date omits.
    os << "CertificateInfo "
       << "{\n    SubjectName: " << info.m_sSubjectName << ",\n    Issuer: " << info.m_sIssuerName
       << ",\n    AlternativeName: "
       << "[" << JoinStrings(info.m_vAlternativeNames, ", ") << "]"
       << ",\n    ExpirationDate: " << info.m_notAfter.FormatLocal("%Y.%m.%d %H:%M:%S ")
       << (info.m_notAfter.IsValid() ? info.m_notAfter.GetTimeZoneText() : std::string())
       << ",\n    SerialNumber: " << info.m_sSerialNumber;
    if (info.m_pBasicConstraints) {
        // A path length of 0 can also mean the extension carries none.
        os << ",\n    Basic Constraints CA: " << (info.m_pBasicConstraints->m_bIsCA ? 1 : 0)
           << " path length: " << info.m_pBasicConstraints->m_nPathLength;
    }
    return os << "\n}";
}

}  // namespace vantorkit
