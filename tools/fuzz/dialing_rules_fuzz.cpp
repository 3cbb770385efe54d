// fuzz-lib: kalvorn_static
// Dialing rules built from arbitrary settings applied to an arbitrary number: no crash,
// and the result holds only dialable characters.
// Input: lines of outside prefix, country code, area code, enterprise prefix, trunk prefix,
// international prefix, extension lengths and national lengths (comma-separated), flags
// (omit own area code, outside prefix for short numbers, keep plus numbers, KR240 mode as
// '1' or anything else), emergency numbers (comma-separated); the rest is the number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "api/DialingRulesImpl.h"
#include "api/UserConfiguration.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::uint64_t> Lengths(const std::string& text)
{
    std::vector<std::uint64_t> lengths;
    for (const std::string& part : Split(text, ',')) {
        lengths.push_back(std::strtoull(part.c_str(), nullptr, 10));
    }
    return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() < 10) {
        const std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            return 0;
        }
        fields.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::string number = input.substr(start);

    vantorkit::CDialingRulesConfiguration configuration;
    configuration.m_bEnabled = true;
    configuration.m_sOutsidePrefix = fields[0];
    configuration.m_sCountryCode = fields[1];
    configuration.m_sAreaCode = fields[2];
    configuration.m_sEnterprisePrefix = fields[3];
    configuration.m_sTrunkPrefix = fields[4];
    configuration.m_sInternationalPrefix = fields[5];
    configuration.m_ExtensionLengths = Lengths(fields[6]);
    configuration.m_NationalLengths = Lengths(fields[7]);
    const std::string flags = fields[8] + "0000";
    configuration.m_bOmitOwnAreaCode = flags[0] == '1';
    configuration.m_bOutsidePrefixForShortNumbers = flags[1] == '1';
    configuration.m_bKeepPlusNumbers = flags[2] == '1';
    const bool kr240 = flags[3] == '1';
    const std::vector<std::string> emergency = Split(fields[9], ',');

    const vantorkit::CDialingRulesImpl rules(configuration, std::set<std::string>(emergency.begin(), emergency.end()));
    const std::string dialed = rules.Apply(number, kr240);
    if (dialed.find_first_not_of("#*+,;0123456789") != std::string::npos) {
        std::abort();
    }
    return 0;
}
