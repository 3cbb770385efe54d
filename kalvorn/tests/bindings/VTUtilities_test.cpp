/*
 * Checks the helpers shared by the host bindings: logging, the text form of an object's
 * properties, container and date conversions, and the mapping of media directions. Each test calls
 * a helper directly and compares its result, with a capturing sink standing in for the log output.
 * Described is a bare object that gives the property list a class name and an address to print.
 */
#include "bindings/objc/VTUtilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kalvorn/VTUser.h"
#include "support/CapturingLogSink.h"

namespace vantorkit::objc {
namespace {

class Described : public platform::foundation::NSObject {
public:
    // The constructor is private, so make_shared could not reach it and new is used here.
    static std::shared_ptr<Described> make() { return std::shared_ptr<Described>(new Described()); }

private:
    Described() = default;
};

// The text of %p depends on the platform, so the expected address is made at run time instead of
// being written out.
std::string Address(const void* object)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", object);
    return text;
}

TEST(VTLog, WritesAtOrBelowTheProcessLevelWithoutTag)
{
    // At level 2 the info line (2) and the error (0) pass, and the debug line is dropped.
    test::CCapturingLogSink log(2);
    VTLogDebug("not at level %d", 2);
    VTLogInfo("info %s %d", "line", 7);
    VTLogError("error");
    const std::vector<test::CapturedLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, "info line 7");
    EXPECT_EQ(lines[1].level, 0);
    EXPECT_EQ(lines[1].text, "error");
}

TEST(VTPropertyListDescription, ClassAddressAndSortedProperties)
{
    const std::shared_ptr<Described> object = Described::make();
    const std::string head = "<" + object->className() + ": " + Address(object.get()) + "> ";
    // A property without a value is left out, but the braces and the line break stay.
    EXPECT_EQ(VTPropertyListDescription(*object, {{"only", std::nullopt}}), head + "{\n}");

    const std::shared_ptr<Described> nested = Described::make();
    // The names are given unsorted and must come out sorted. Text with a space is quoted, abc-1 is
    // not, and "missing" disappears.
    const std::string text = VTPropertyListDescription(
        *object, {{"name", VTPropertyValue(std::string("two words"))},
                  {"enabled", VTPropertyValue(std::int64_t{1})},
                  {"id", VTPropertyValue(std::string("abc-1"))},
                  {"rate", VTPropertyValue(std::uint64_t{30})},
                  {"child", VTPropertyValue(std::shared_ptr<const platform::foundation::NSObject>(nested))},
                  {"missing", std::nullopt}});
    EXPECT_EQ(text, head + "{\n    child = \"" + nested->description() +
                        "\";\n    enabled = 1;\n    id = abc-1;\n    name = \"two words\";\n    rate = 30;\n}");
}

TEST(VTContainerConversions, OrderAndClearedTargets)
{
    // The targets start with old entries, so a conversion that only appended would fail.
    std::vector<std::string> target{"old", "older"};
    NSArrayToStringVector({"b", "a"}, target);
    EXPECT_EQ(target, (std::vector<std::string>{"b", "a"}));
    std::list<std::string> list{"stale"};
    NSArrayToStringList({"x"}, list);
    EXPECT_EQ(list, std::list<std::string>{"x"});
    EXPECT_EQ(StringSetToNSArray({"b", "c", "a"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(StringListToNSArray({"z", "y"}), (std::vector<std::string>{"z", "y"}));
}

TEST(NSDateFromDateTime, InvalidGivesNothingValidKeepsMilliseconds)
{
    EXPECT_FALSE(NSDateFromDateTime(CDateTime()));
    CDateTime time;
    ASSERT_TRUE(time.Set(12, 30, 5, 2, 3, 2024, 250));
    const auto date = NSDateFromDateTime(time);
    ASSERT_TRUE(date);
    // GetTime counts whole seconds, so the 250 passed last to Set has to be added as milliseconds.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count(),
              time.GetTime() * 1000 + 250);
}

TEST(MapMediaDirection, KnownDirectionsStayOthersBecomeZero)
{
    for (std::uint32_t direction = 0; direction <= 4; ++direction) {
        EXPECT_EQ(MapMediaDirection(direction), direction);
    }
    EXPECT_EQ(MapMediaDirection(7), 0u);
    EXPECT_EQ(MapMediaDirection(0xFFFFFFFFu), 0u);
}

}  // namespace
}  // namespace vantorkit::objc
