/*
 * Checks how typed phone numbers are turned into the strings that are dialed. Two base
 * configurations, with outside prefixes 9 and 0, are copied and altered into three variants. Each
 * table row pairs a configuration function with an emergency number, a typed string and the
 * expected result, and one parameterized test runs all rows. Separate tests cover settings and
 * emergency lists that no row uses, and the character filter alone.
 */
#include "api/DialingRulesImpl.h"

#include <gtest/gtest.h>

#include "api/UserConfiguration.h"

namespace vantorkit {
namespace {

// B and D start from this one, so a changed value here also shifts their rows. Prefixes stack:
// 2125551234 has national length 10 and another area code, so it gets trunk 1, then outside 9,
// giving 912125551234.
CDialingRulesConfiguration ConfigurationA()
{
    CDialingRulesConfiguration a;
    a.m_bEnabled = true;
    a.m_sOutsidePrefix = "9";
    a.m_sCountryCode = "1";
    a.m_sAreaCode = "303";
    a.m_sEnterprisePrefix = "555";
    a.m_sTrunkPrefix = "1";
    a.m_sInternationalPrefix = "011";
    a.m_ExtensionLengths = {4};
    a.m_NationalLengths = {10};
    a.m_bOutsidePrefixForShortNumbers = true;
    a.m_bKeepPlusNumbers = false;
    return a;
}

// Own-area numbers lose 303 before the outside prefix goes on: 3034441234 becomes 4441234, then
// 94441234. If 555 follows, it goes too and only the extension is left.
CDialingRulesConfiguration ConfigurationB()
{
    CDialingRulesConfiguration b = ConfigurationA();
    b.m_bOmitOwnAreaCode = true;
    return b;
}

// The area code here includes the trunk digit, but a plus number comes without it. +49891234567
// loses +49, gains the trunk 0 as 0891234567, then the outside 0, giving 00891234567.
CDialingRulesConfiguration ConfigurationC()
{
    CDialingRulesConfiguration c;
    c.m_sOutsidePrefix = "0";
    c.m_sCountryCode = "49";
    c.m_sAreaCode = "089";
    c.m_sTrunkPrefix = "0";
    c.m_sInternationalPrefix = "00";
    c.m_ExtensionLengths = {3};
    c.m_NationalLengths = {10, 11};
    c.m_bOutsidePrefixForShortNumbers = false;
    c.m_bKeepPlusNumbers = false;
    return c;
}

// C without national lengths: only PlusNumber puts the trunk digit back.
CDialingRulesConfiguration ConfigurationE()
{
    CDialingRulesConfiguration e = ConfigurationC();
    e.m_NationalLengths.clear();
    return e;
}

CDialingRulesConfiguration ConfigurationD()
{
    CDialingRulesConfiguration d = ConfigurationA();
    d.m_bKeepPlusNumbers = true;
    return d;
}

// The configuration is a function pointer, so each test builds its own copy when it runs. A true
// kr240 switches off both the emergency check and the keeping of plus numbers, as the Kr240 rows
// show.
struct DialCase {
    const char* name;
    CDialingRulesConfiguration (*configuration)();
    const char* emergency;
    bool kr240;
    const char* typed;
    const char* dialed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row name instead of the raw
// bytes of the struct.
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

// The emergency check also covers the converted number: 11234 would become 911234, which begins
// with 911, so it stays as typed unless kr240 is set. The part from the first comma or semicolon
// on is put back unchanged, and with nothing before it no prefix is added.
const DialCase kDialCases[] = {
    {"A_Extension", ConfigurationA, "911", false, "1234", "1234"},
    {"A_ServiceCodeStar", ConfigurationA, "911", false, "*67", "*67"},
    {"A_ServiceCodeHash", ConfigurationA, "911", false, "#21", "#21"},
    {"A_Emergency", ConfigurationA, "911", false, "911", "911"},
    {"A_BeginsWithEmergency", ConfigurationA, "911", false, "9115", "9115"},
    {"A_Kr240EmergencyNotTested", ConfigurationA, "911", true, "911", "9911"},
    {"A_ShorterThanExtensions", ConfigurationA, "911", false, "411", "9411"},
    {"A_SingleDigit", ConfigurationA, "911", false, "0", "90"},
    {"A_EnterpriseExtension", ConfigurationA, "911", false, "5551234", "1234"},
    {"A_OwnArea", ConfigurationA, "911", false, "3035551234", "93035551234"},
    {"A_OtherArea", ConfigurationA, "911", false, "2125551234", "912125551234"},
    {"A_TrunkPrefixTyped", ConfigurationA, "911", false, "12125551234", "912125551234"},
    {"A_AlreadyComplete", ConfigurationA, "911", false, "912125551234", "912125551234"},
    {"A_PlusOwnCountry", ConfigurationA, "911", false, "+13035551234", "93035551234"},
    {"A_PlusForeignCountry", ConfigurationA, "911", false, "+442079460000", "9011442079460000"},
    {"A_InternationalPrefixTyped", ConfigurationA, "911", false, "011442079460000", "9011442079460000"},
    {"A_PunctuationRemovedFirst", ConfigurationA, "911", false, "(303) 555-1234", "93035551234"},
    {"A_PausesKept", ConfigurationA, "911", false, "3035551234,,22", "93035551234,,22"},
    {"A_WaitKept", ConfigurationA, "911", false, "2125551234;1", "912125551234;1"},
    {"A_NothingBeforeTheSeparator", ConfigurationA, "911", false, ",5", ",5"},
    {"A_NoDialableCharacter", ConfigurationA, "911", false, "abc", ""},
    {"A_ConvertedFormBeginsWithEmergency", ConfigurationA, "911", false, "11234", "11234"},
    {"A_Kr240ConvertedFormKept", ConfigurationA, "911", true, "11234", "911234"},
    {"B_OwnAreaEnterpriseExtension", ConfigurationB, "911", false, "3035551234", "1234"},
    {"B_EnterpriseExtension", ConfigurationB, "911", false, "5559876", "9876"},
    {"B_OwnAreaCodeDropped", ConfigurationB, "911", false, "3034441234", "94441234"},
    {"C_PlusOwnCountryTrunkDigitBack", ConfigurationC, "112", false, "+49891234567", "00891234567"},
    {"C_PlusForeignCountry", ConfigurationC, "112", false, "+33123456789", "00033123456789"},
    {"C_OtherAreaWithTrunkDigit", ConfigurationC, "112", false, "0301234567", "00301234567"},
    {"C_Extension", ConfigurationC, "112", false, "123", "123"},
    {"E_PlusOwnCountryTrunkDigitBack", ConfigurationE, "112", false, "+49891234567", "00891234567"},
    {"D_PlusNumberKept", ConfigurationD, "911", false, "+13035551234", "+13035551234"},
    {"D_Kr240PlusNumberConverted", ConfigurationD, "911", true, "+13035551234", "93035551234"},
    {"A_TooShortForInternational", ConfigurationA, "911", false, "0114420", "90114420"},
    {"A_EmergencyWithPostDial", ConfigurationA, "911", false, "911,5", "911,5"},
    {"C_EmergencyInOwnFormat", ConfigurationC, "112", false, "112", "112"},
};

class DialingRulesTest : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialingRulesTest, Apply)
{
    const DialCase& c = GetParam();
    const CDialingRulesImpl rules(c.configuration(), {c.emergency});
    EXPECT_EQ(rules.Apply(c.typed, c.kr240), c.dialed);
}

// Each test is named after its row, so row names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DialingRulesTest, ::testing::ValuesIn(kDialCases),
                         [](const ::testing::TestParamInfo<DialCase>& info) { return info.param.name; });

// With no extension lengths, a 10-digit number passes through without the 9, while a typed 011
// still brings the outside prefix.
TEST(DialingRules, WithoutExtensionsOnlyInternationalNumbersChange)
{
    CDialingRulesConfiguration configuration = ConfigurationA();
    configuration.m_ExtensionLengths.clear();
    configuration.m_bOutsidePrefixForShortNumbers = false;
    const CDialingRulesImpl rules(configuration, {});
    EXPECT_EQ(rules.Apply("2125551234", false), "2125551234");
    EXPECT_EQ(rules.Apply("011442079460000", false), "9011442079460000");
}

// With no code to match, +1 is not taken as the own country, so 9 and 011 replace the plus sign.
TEST(DialingRules, WithoutCountryCodeEveryPlusNumberIsForeign)
{
    CDialingRulesConfiguration configuration = ConfigurationA();
    configuration.m_sCountryCode.clear();
    const CDialingRulesImpl rules(configuration, {});
    EXPECT_EQ(rules.Apply("+13035551234", false), "901113035551234");
}

TEST(DialingRules, EmergencyNumbersAreReducedAndEmptyOnesDropped)
{
    // An empty emergency number would begin every number and leave it as typed.
    const CDialingRulesImpl rules(ConfigurationA(), {"9-1-1", "abc", ""});
    // Under this configuration 911 would come back as 9911 if 9-1-1 had not been reduced to plain
    // digits.
    EXPECT_EQ(rules.Apply("911", false), "911");
    EXPECT_EQ(rules.Apply("2125551234", false), "912125551234");
}

TEST(KeepDialCharacters, KeepsTheFifteenCharacters)
{
    EXPECT_EQ(KeepDialCharacters("a#b*c+d,e;f0123456789 -()"), "#*+,;0123456789");
    EXPECT_EQ(KeepDialCharacters(""), "");
}

}  // namespace
}  // namespace vantorkit
