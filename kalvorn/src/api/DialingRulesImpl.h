// A user's dialing rules: turn what was typed into the digits to dial, adding or
// removing the outside-line, trunk and international prefixes and the own
// country and area codes. Immutable once built; shared by a call service and
// its calls.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantorkit {

class CDialingRulesConfiguration;

// The text without every character outside "#*+,;0123456789".
std::string KeepDialCharacters(const std::string& text);

class CDialingRulesImpl {
public:
    CDialingRulesImpl(const CDialingRulesConfiguration& configuration, const std::set<std::string>& emergencyNumbers);

    // The dialable form of the address; empty when it has no dialable character.
    // kr240Mode converts "+" numbers whatever the rules say and makes no
    // emergency-number test.
    std::string Apply(const std::string& address, bool kr240Mode) const;

private:
    using Lengths = std::vector<std::uint64_t>;

    bool BeginsWithEmergencyNumber(const std::string& number) const;
    std::string PlusNumber(const std::string& digits) const;
    std::string InternationalRemainder(const std::string& number) const;
    std::string Classify(std::string number, bool fromPlus) const;
    std::string ByNationalLength(const std::string& number, std::uint64_t digitCount, bool fromPlus) const;
    std::string NationalNumber(const std::string& number) const;
    std::size_t AreaCodeLength(const std::string& number, std::uint64_t limit) const;
    std::string EnterpriseExtension(const std::string& number) const;
    std::string ExtensionOrOutside(const std::string& number) const;
    bool IsExtensionLength(std::uint64_t length) const;
    bool IsLocalAreaCodeSet() const { return !m_sLocalAreaCode.empty(); }

    std::string m_sOutsidePrefix;
    std::string m_sEnterprisePrefix;
    std::string m_sCountryCode;
    std::vector<std::string> m_AreaCodes;
    std::string m_sLocalAreaCode;
    std::string m_sTrunkPrefix;
    std::string m_sInternationalPrefix;
    Lengths m_NationalLengths;
    Lengths m_ExtensionLengths;
    std::uint64_t m_nMinExtensionLength;
    std::uint64_t m_nMaxNationalLength = 0;
    std::uint64_t m_nMinNationalLength;
    bool m_bOmitOwnAreaCode;
    bool m_bAreaCodeStartsWithZero = false;
    bool m_bOutsidePrefixForShortNumbers;
    bool m_bKeepPlusNumbers;
    std::set<std::string> m_EmergencyNumbers;
};

}  // namespace vantorkit
