/*
 * Turns a typed number into the string to dial from behind a telephone system, using the
 * configured prefixes, area code and number lengths. The constructor reduces the configuration to
 * dialable characters and usable lengths, and the const methods then only read it. Apply sets
 * aside pauses and post-dial digits, leaves emergency numbers and service codes alone, and sends
 * the rest down one of three paths: leading plus, international prefix or plain digits. The plus
 * and plain paths meet in Classify, which decides by digit count whether a number is internal,
 * local or national. NationalNumber then drops or keeps the own area code and adds the prefixes.
 */
#include "api/DialingRulesImpl.h"

#include <algorithm>
#include <limits>

#include "api/UserConfiguration.h"

namespace vantorkit {

namespace {

constexpr char kDialCharacters[] = "#*+,;0123456789";
// Starting value for the minimum lengths, so the first configured length replaces it in std::min.
// If none is configured it stays, and then "digits < minimum" holds while "digits > minimum"
// fails.
constexpr std::uint64_t kNoLength = std::numeric_limits<std::uint64_t>::max();

// An empty prefix matches any text, so an unconfigured prefix passes this test; callers for which
// that matters check for empty first.
bool BeginsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Digits, plus one for a leading '+'.
std::uint64_t DigitCount(const std::string& text)
{
    // Characters such as '*' stay in a number but are not counted, so this can be less than
    // size(). "+4930" gives 5.
    std::uint64_t count = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return (!text.empty() && text[0] == '+') ? count + 1 : count;
}

}  // namespace

std::string KeepDialCharacters(const std::string& text)
{
    std::string kept;
    for (const char c : text) {
        // The length leaves out the array's terminating zero; otherwise a zero character inside
        // the text would be kept.
        if (std::char_traits<char>::find(kDialCharacters, sizeof(kDialCharacters) - 1, c) != nullptr) {
            kept += c;
        }
    }
    return kept;
}

// Each setting is filtered here once, so the later prefix comparisons and size sums work on
// dialable characters alone.
CDialingRulesImpl::CDialingRulesImpl(const CDialingRulesConfiguration& configuration,
                                     const std::set<std::string>& emergencyNumbers)
    : m_sOutsidePrefix(KeepDialCharacters(configuration.m_sOutsidePrefix)),
      m_sEnterprisePrefix(KeepDialCharacters(configuration.m_sEnterprisePrefix)),
      m_sCountryCode(KeepDialCharacters(configuration.m_sCountryCode)),
      m_sTrunkPrefix(KeepDialCharacters(configuration.m_sTrunkPrefix)),
      m_sInternationalPrefix(KeepDialCharacters(configuration.m_sInternationalPrefix)),
      m_nMinExtensionLength(kNoLength),
      m_nMinNationalLength(kNoLength),
      m_bOmitOwnAreaCode(configuration.m_bOmitOwnAreaCode),
      m_bOutsidePrefixForShortNumbers(configuration.m_bOutsidePrefixForShortNumbers),
      m_bKeepPlusNumbers(configuration.m_bKeepPlusNumbers)
{
    const std::string areaCode = KeepDialCharacters(configuration.m_sAreaCode);
    if (!areaCode.empty()) {
        m_AreaCodes.push_back(areaCode);
        m_bAreaCodeStartsWithZero = areaCode[0] == '0';
        // The local area code is recorded only when the own area code has to be dialled;
        // m_AreaCodes holds it in both cases.
        if (!m_bOmitOwnAreaCode) {
            m_sLocalAreaCode = areaCode;
        }
    }
    for (const std::uint64_t length : configuration.m_NationalLengths) {
        // A zero length counts as not configured. Letting one into the extension lengths would
        // pull their minimum down to 0, and Classify's test for short numbers could never hold.
        if (length != 0) {
            m_NationalLengths.push_back(length);
            m_nMaxNationalLength = std::max(m_nMaxNationalLength, length);
            m_nMinNationalLength = std::min(m_nMinNationalLength, length);
        }
    }
    for (const std::uint64_t length : configuration.m_ExtensionLengths) {
        if (length != 0) {
            m_ExtensionLengths.push_back(length);
            m_nMinExtensionLength = std::min(m_nMinExtensionLength, length);
        }
    }
    for (const std::string& number : emergencyNumbers) {
        const std::string reduced = KeepDialCharacters(number);
        // An empty entry would be a prefix of any number, so Apply would treat whatever is typed
        // as an emergency call.
        if (!reduced.empty()) {
            m_EmergencyNumbers.insert(reduced);
        }
    }
}

// Emergency numbers are checked twice, before and after the rewrite. kr240Mode skips both checks
// and also converts plus numbers that the configuration would keep.
std::string CDialingRulesImpl::Apply(const std::string& address, bool kr240Mode) const
{
    const std::string dialable = KeepDialCharacters(address);
    // Pauses and post-dial digits after the first ',' or ';' stay as typed.
    const std::size_t separator = dialable.find_first_of(",;");
    // "0301234,,55" splits into "0301234" and ",,55". Without a separator the position is npos,
    // and the whole text becomes the number.
    std::string number = dialable.substr(0, separator);
    const std::string tail = separator == std::string::npos ? std::string() : dialable.substr(separator);
    if (number.empty()) {
        return tail;
    }
    const bool keepPlusNumbers = m_bKeepPlusNumbers && !kr240Mode;
    // This is a prefix match, so an emergency number followed by more digits is also left without
    // an outside prefix.
    if (!kr240Mode && BeginsWithEmergencyNumber(number)) {
        return number + tail;
    }
    if (number[0] == '*' || number[0] == '#') {
        // Service codes stay as they are.
    } else if (number[0] == '+') {
        if (!keepPlusNumbers) {
            number = PlusNumber(number.substr(1));
        }
    } else if (const std::string remainder = InternationalRemainder(number); !remainder.empty()) {
        number = m_sOutsidePrefix + m_sInternationalPrefix + remainder;
    } else {
        number = Classify(number, false);
    }
    if (kr240Mode) {
        return number + tail;
    }
    // Added prefixes can create an emergency number by accident. With outside prefix "9" and
    // emergency number "911", a typed "115550123" would become "9115550123", so the text goes out
    // without the rewrite.
    if (BeginsWithEmergencyNumber(number)) {
        return dialable;
    }
    return number + tail;
}

bool CDialingRulesImpl::BeginsWithEmergencyNumber(const std::string& number) const
{
    return std::any_of(m_EmergencyNumbers.begin(), m_EmergencyNumbers.end(),
                       [&number](const std::string& emergency) { return BeginsWith(number, emergency); });
}

// Takes the digits after the plus. With country code "49", "+4930123456" leaves "30123456" to be
// classified as a national number. Another country's number gets the outside and international
// prefixes in place of the plus.
std::string CDialingRulesImpl::PlusNumber(const std::string& digits) const
{
    if (!m_sCountryCode.empty() && digits.size() > m_sCountryCode.size() && BeginsWith(digits, m_sCountryCode)) {
        std::string rest = digits.substr(m_sCountryCode.size());
        // When the own area code is written with its zero, such as "030", the rest needs one too,
        // or neither the area code nor the configured lengths would match.
        if (!m_AreaCodes.empty() && m_bAreaCodeStartsWithZero && !BeginsWith(rest, "0")) {
            rest = "0" + rest;
        }
        return Classify(rest, true);
    }
    return m_sOutsidePrefix + m_sInternationalPrefix + digits;
}

// Returns what follows the international prefix, or an empty string if the number is not taken as
// international; Apply then falls back to Classify. With country code "49", prefix "00" and
// national lengths 10 and 11, "0044201234567" has 13 digits, at least 10 + 2, and gives
// "44201234567".
std::string CDialingRulesImpl::InternationalRemainder(const std::string& number) const
{
    const std::uint64_t digits = DigitCount(number);
    const std::uint64_t prefixLength = m_sInternationalPrefix.size();
    if (m_sCountryCode.empty() || number.size() <= m_sCountryCode.size() || BeginsWith(number, m_sCountryCode)) {
        return std::string();
    }
    if (digits <= prefixLength || !BeginsWith(number, m_sInternationalPrefix)) {
        return std::string();
    }
    if (!(digits > m_nMinNationalLength || digits == m_nMaxNationalLength)) {
        return std::string();
    }
    const bool longEnough =
        digits == m_nMaxNationalLength ||
        std::any_of(m_NationalLengths.begin(), m_NationalLengths.end(),
                    [&](std::uint64_t length) { return digits >= length + prefixLength; });
    if (m_NationalLengths.empty() || !longEnough) {
        return std::string();
    }
    return number.substr(prefixLength);
}

// The order of the tests matters: extension lengths are tried before national ones, so a typed
// number whose length fits both stays internal. Numbers from the plus path skip the extension
// tests, as their country code already marks them as full numbers.
std::string CDialingRulesImpl::Classify(std::string number, bool fromPlus) const
{
    std::uint64_t digits = DigitCount(number);
    if (fromPlus) {
        return ByNationalLength(number, digits, true);
    }
    if (digits < m_nMinExtensionLength) {
        return m_bOutsidePrefixForShortNumbers ? m_sOutsidePrefix + number : number;
    }
    if (IsExtensionLength(digits)) {
        return number;
    }
    // Longer than any national number, so it probably carries a prefix already; ByNationalLength
    // works out which one.
    if (digits > m_nMaxNationalLength) {
        return ByNationalLength(number, digits, false);
    }
    if (IsLocalAreaCodeSet() && AreaCodeLength(number, digits) != 0) {
        return NationalNumber(number);
    }
    if (m_NationalLengths.empty()) {
        return ExtensionOrOutside(number);
    }
    // A local number typed without its area code.
    const auto isLocalWithoutAreaCode = [this](std::uint64_t digitCount, std::uint64_t nationalLength) {
        // With area code "30" and national length 10, an 8-digit number fits because 2 + 8 = 10.
        return !IsLocalAreaCodeSet() &&
               std::any_of(m_AreaCodes.begin(), m_AreaCodes.end(), [&](const std::string& areaCode) {
                   return areaCode.size() + digitCount == nationalLength;
               });
    };
    bool national = false;
    // Lengths are tried in configured order against the number as typed. This pass comes before
    // trunk stripping so that a number that already has a national length keeps its leading
    // digits.
    for (const std::uint64_t length : m_NationalLengths) {
        if (digits == length) {
            national = true;
            break;
        }
        if (isLocalWithoutAreaCode(digits, length)) {
            return ExtensionOrOutside(number);
        }
    }
    bool stripped = false;
    for (std::size_t i = 0; !national && i < m_NationalLengths.size(); ++i) {
        const std::uint64_t length = m_NationalLengths[i];
        // With lengths 10 and 12 and trunk prefix "0", the 11-digit "03012345678" becomes
        // "3012345678". The prefix has to go because NationalNumber compares the area code with
        // the start of the number and adds the trunk prefix itself where needed.
        if (digits == length + m_sTrunkPrefix.size() && BeginsWith(number, m_sTrunkPrefix)) {
            number.erase(0, m_sTrunkPrefix.size());
            digits -= m_sTrunkPrefix.size();
            stripped = true;
        }
        if (digits == length) {
            national = true;
            break;
        }
        if (isLocalWithoutAreaCode(digits, length)) {
            return ExtensionOrOutside(number);
        }
    }
    if (!national) {
        return stripped ? m_sOutsidePrefix + m_sTrunkPrefix + number : ExtensionOrOutside(number);
    }
    if (m_AreaCodes.empty()) {
        return m_sOutsidePrefix + m_sTrunkPrefix + number;
    }
    return NationalNumber(number);
}

// Finds the prefixes a number already has by comparing its digit count with each national length
// plus the prefix sizes. With outside prefix "9", trunk prefix "0" and length 10, "903012345678"
// stays as it is and "03012345678" gains the "9". A number that fits no length just gets the
// outside prefix.
std::string CDialingRulesImpl::ByNationalLength(const std::string& number, std::uint64_t digits, bool fromPlus) const
{
    if (m_NationalLengths.empty()) {
        return m_sOutsidePrefix + number;
    }
    for (const std::uint64_t length : m_NationalLengths) {
        if (fromPlus) {
            if (length == digits) {
                return NationalNumber(number);
            }
            if (length == digits + 1 && m_bAreaCodeStartsWithZero && !BeginsWith(number, "0")) {
                return NationalNumber("0" + number);
            }
            continue;
        }
        if (digits == m_sOutsidePrefix.size() + m_sTrunkPrefix.size() + length &&
            BeginsWith(number, m_sOutsidePrefix + m_sTrunkPrefix)) {
            return number;
        }
        // Tested before the outside prefix alone: if both prefixes are "0", a single leading zero
        // is read as the trunk digit and the outside prefix is still added.
        if (digits == length + m_sTrunkPrefix.size() && BeginsWith(number, m_sTrunkPrefix)) {
            return m_sOutsidePrefix + number;
        }
        if (digits == length + m_sOutsidePrefix.size() && BeginsWith(number, m_sOutsidePrefix)) {
            return number;
        }
        if (digits == length) {
            return NationalNumber(number);
        }
    }
    return m_sOutsidePrefix + number;
}

// Expects a number without outside prefix. With outside prefix "9", trunk prefix "0" and own area
// code "30", "8912345678" belongs to another area and becomes "908912345678".
std::string CDialingRulesImpl::NationalNumber(const std::string& number) const
{
    const std::size_t areaCodeLength = AreaCodeLength(number, number.size());
    if (areaCodeLength == 0) {
        // Another area; its trunk digit may already be there.
        if (m_bAreaCodeStartsWithZero && m_sTrunkPrefix == "0" && BeginsWith(number, "0")) {
            return m_sOutsidePrefix + number;
        }
        return m_sOutsidePrefix + m_sTrunkPrefix + number;
    }
    const std::string rest = number.substr(areaCodeLength);
    // The own area code has to be dialled here, so it stays in the number.
    if (IsLocalAreaCodeSet()) {
        return m_sOutsidePrefix + number;
    }
    if (!m_sEnterprisePrefix.empty()) {
        if (const std::string extension = EnterpriseExtension(rest); !extension.empty()) {
            return extension;
        }
        if (BeginsWith(rest, m_sEnterprisePrefix)) {
            return m_sOutsidePrefix + rest.substr(m_sEnterprisePrefix.size());
        }
        return m_sOutsidePrefix + rest;
    }
    // What remains after the area code has the length of an extension, so it is dialled internally
    // without the outside prefix.
    if (m_bOmitOwnAreaCode && IsExtensionLength(rest.size())) {
        return rest;
    }
    return m_sOutsidePrefix + rest;
}

std::size_t CDialingRulesImpl::AreaCodeLength(const std::string& number, std::uint64_t limit) const
{
    for (const std::string& areaCode : m_AreaCodes) {
        // The strict comparison makes sure that something is left after the area code; a result of
        // 0 means no match.
        if (areaCode.size() < limit && BeginsWith(number, areaCode)) {
            return areaCode.size();
        }
    }
    return 0;
}

// Returns the internal extension inside a full local number, or an empty string if there is none.
// With enterprise prefix "555" and extension length 4, "5551234" gives "1234", while "55512" gives
// nothing because 2 is not an extension length.
std::string CDialingRulesImpl::EnterpriseExtension(const std::string& number) const
{
    if (m_ExtensionLengths.empty() || m_sEnterprisePrefix.empty() || DigitCount(number) <= m_sEnterprisePrefix.size() ||
        !BeginsWith(number, m_sEnterprisePrefix)) {
        return std::string();
    }
    const std::string rest = number.substr(m_sEnterprisePrefix.size());
    return IsExtensionLength(DigitCount(rest)) ? rest : std::string();
}

std::string CDialingRulesImpl::ExtensionOrOutside(const std::string& number) const
{
    const std::string extension = EnterpriseExtension(number);
    return extension.empty() ? m_sOutsidePrefix + number : extension;
}

// Exact match against the configured list, so with lengths 3 and 5 a 4-digit number is no
// extension. An empty list gives false.
bool CDialingRulesImpl::IsExtensionLength(std::uint64_t length) const
{
    return std::find(m_ExtensionLengths.begin(), m_ExtensionLengths.end(), length) != m_ExtensionLengths.end();
}

}  // namespace vantorkit
