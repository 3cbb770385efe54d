/*
 * Tests a store of binary values kept as Base64 inside a JSON file. Values are written through one
 * object, the test's references to it are dropped, and a second object for the same path must read
 * them back. Other cases start from a file written by hand, to show that foreign keys survive a
 * save and that damaged content reads as absent values. File modes are checked as well, because
 * the store must be closed to other users.
 */
#include "platform/foundation/NSUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/ScratchDirectory.h"

namespace platform::foundation {
namespace {

// The mask drops the file type bits and leaves the permissions. A failed stat is reported here and
// gives 0, which matches neither mode expected below.
mode_t Mode(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(NSUserDefaults, ValuesOutliveTheObjectInAPrivateFile)
{
    vantorkit::test::CScratchDirectory scratch;
    const std::string path = scratch.File("app/UserDefaults.json");
    // Every length of the last Base64 group, the empty one included.
    const NSUserDefaults::DataArray blocks{{}, {0}, {0, 0xff}, {1, 2, 3}, {0xfb, 0xff, 0xfe, 0x00}};
    {
        const std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::defaultsAtPath(path);
        // While one object for a path is alive, asking again gives the same one, so two users
        // cannot overwrite each other's values.
        EXPECT_EQ(NSUserDefaults::defaultsAtPath(path), defaults);
        EXPECT_FALSE(defaults->dataForKey("one"));
        ASSERT_TRUE(defaults->setObject(NSUserDefaults::Data{'r', 'e', 'f'}, "one"));
        ASSERT_TRUE(defaults->setObject(blocks, "many"));
        ASSERT_TRUE(defaults->setObject(NSUserDefaults::Data{'x'}, "gone"));
        ASSERT_TRUE(defaults->removeObjectForKey("gone"));
        // Removing a key that was not there counts as success.
        EXPECT_TRUE(defaults->removeObjectForKey("never there"));
    }
    EXPECT_EQ(Mode(scratch.File("app")), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    // The inner scope has released its reference, so the values now have to come from the file.
    const std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::defaultsAtPath(path);
    EXPECT_EQ(defaults->dataForKey("one"), (NSUserDefaults::Data{'r', 'e', 'f'}));
    EXPECT_EQ(defaults->arrayForKey("many"), blocks);
    EXPECT_FALSE(defaults->dataForKey("gone"));
    // A value of another type is not read as the one asked for.
    EXPECT_FALSE(defaults->arrayForKey("one"));
    EXPECT_FALSE(defaults->dataForKey("many"));
}

TEST(NSUserDefaults, KeysItDoesNotReadAreKeptAndDamageGivesNothing)
{
    vantorkit::test::CScratchDirectory scratch;
    // AAEC decodes to 0, 1, 2. A*== has a character outside the Base64 alphabet, AAE is one short
    // of a group of four, and the 7 in mixed spoils the whole array, its valid first element
    // included.
    const std::string path =
        scratch.Write("UserDefaults.json", R"({"other": 5, "ref": {"data": "AAEC"}, "bad": {"data": "A*=="},)"
                                           R"( "odd": {"data": "AAE"}, "mixed": [{"data": "AA=="}, 7]})");
    {
        const std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::defaultsAtPath(path);
        EXPECT_EQ(defaults->dataForKey("ref"), (NSUserDefaults::Data{0, 1, 2}));
        EXPECT_FALSE(defaults->dataForKey("bad"));
        EXPECT_FALSE(defaults->dataForKey("odd"));
        EXPECT_FALSE(defaults->arrayForKey("mixed"));
        ASSERT_TRUE(defaults->setObject(NSUserDefaults::Data{9}, "new"));
    }
    // The file was written with a space after the colon, so this compact form is found only once
    // the save has rewritten it.
    EXPECT_NE(ReadFile(path).find("\"other\":5"), std::string::npos) << ReadFile(path);

    // Nesting past the JSON reader's limit is damage too, not an exception.
    const std::string deep = "{\"ref\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const std::string& damaged : {std::string("{\"ref\": {\"data\": \"AAEC\""), std::string("[1, 2]"),
                                      std::string(), deep}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next line reads it.
        std::ofstream(path, std::ios::trunc) << damaged;
        // No reference is kept between rounds, so one round's object does not serve the next.
        EXPECT_FALSE(NSUserDefaults::defaultsAtPath(path)->dataForKey("ref")) << damaged.substr(0, 40);
    }
}

}  // namespace
}  // namespace platform::foundation
