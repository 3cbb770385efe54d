#include "base/SecureString.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/FreedMemoryWatch.h"

namespace vantorkit {
namespace {

using test::CFreedMemoryWatch;

constexpr std::string_view kSecret = "pw-9c41e7b2d0";

// The bytes between the end of the content and the end of the buffer.
bool SpareCapacityIsZero(const CSecureString& text)
{
    for (std::size_t i = text.size(); i <= text.capacity(); ++i) {
        if (text.c_str()[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(SecureString, ResizeKeepsThePrefixFillsAndWipesWhatItCuts)
{
    CSecureString text(kSecret);
    text.Resize(3);
    EXPECT_EQ(text.View(), "pw-");
    EXPECT_TRUE(SpareCapacityIsZero(text));  // the cut-off secret bytes are gone

    text.Resize(6);
    EXPECT_EQ(text.View(), std::string_view("pw-\0\0\0", 6));
    text.Resize(8, 'x');
    EXPECT_EQ(text.View(), std::string_view("pw-\0\0\0xx", 8));
    EXPECT_EQ(text.c_str()[8], '\0');
}

TEST(SecureString, MoveAssignTakesTheBufferAndEmptiesTheSource)
{
    CSecureString source(kSecret);
    const char* buffer = source.data();
    CSecureString target("old content that is longer than the secret");
    {
        CFreedMemoryWatch watch("old content");
        target.MoveAssign(source);
        EXPECT_FALSE(watch.MarkerFreed());
        EXPECT_EQ(watch.FreedBlocks(), 1u);
    }
    EXPECT_EQ(target.View(), kSecret);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_STREQ(source.c_str(), "");

    target.MoveAssign(target);
    EXPECT_EQ(target.View(), kSecret);
}

// Every way of giving up or reusing a buffer first wipes the secret in it.
TEST(SecureString, NoFreedBlockKeepsTheSecret)
{
    struct {
        const char* name;
        void (*operation)(CSecureString&);
    } const cases[] = {
        {"Append grows", [](CSecureString& s) { s.Append(std::string(100, 'a')); }},
        {"Append itself", [](CSecureString& s) { s.Append(s.data(), s.size()); }},
        {"Resize grows", [](CSecureString& s) { s.Resize(200); }},
        {"assign longer", [](CSecureString& s) { s = std::string(300, 'b'); }},
        {"assign shorter", [](CSecureString& s) { s = "short"; }},
        {"assign own tail", [](CSecureString& s) { s = s.View().substr(3); }},
        {"move-assign", [](CSecureString& s) { s = CSecureString("other"); }},
        {"Clear", [](CSecureString& s) { s.Clear(); }},
        {"destroy", [](CSecureString& s) { CSecureString gone(std::move(s)); }},
    };
    for (const auto& c : cases) {
        CSecureString text(kSecret);
        CFreedMemoryWatch watch(kSecret);
        c.operation(text);
        text = "";  // wipes whatever the operation left in place
        EXPECT_TRUE(SpareCapacityIsZero(text)) << c.name;
        CSecureString().MoveAssign(text);  // frees the buffer
        EXPECT_FALSE(watch.MarkerFreed()) << c.name;
        EXPECT_GE(watch.FreedBlocks(), 1u) << c.name;
    }
}

TEST(SecureString, AliasedSourcesAreCopiedBeforeTheBufferChanges)
{
    CSecureString text("abc");
    text.Append(text.data(), text.size());
    EXPECT_EQ(text.View(), "abcabc");
    text.Append(text.data() + 1, 2);
    EXPECT_EQ(text.View(), "abcabcbc");
    text = text.View().substr(2, 3);
    EXPECT_EQ(text.View(), "cab");
}

TEST(SecureString, CopiesAreIndependent)
{
    CSecureString original(kSecret);
    CSecureString copy(original);
    CSecureString assigned;
    assigned = original;
    original.Clear();
    EXPECT_EQ(copy.View(), kSecret);
    EXPECT_EQ(assigned.View(), kSecret);
    EXPECT_NE(copy.data(), assigned.data());
    EXPECT_TRUE(original.empty());
    EXPECT_GE(original.capacity(), kSecret.size());  // Clear keeps the buffer
    EXPECT_TRUE(SpareCapacityIsZero(original));
}

TEST(SecureString, BinaryContentAndEmptyStrings)
{
    const char bytes[] = {'a', '\0', 'b', '\xff'};
    CSecureString binary(bytes, sizeof(bytes));
    EXPECT_EQ(binary.size(), 4u);
    EXPECT_EQ(binary.View(), std::string_view(bytes, sizeof(bytes)));

    CSecureString empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ(empty.c_str(), "");
    empty.Append(nullptr, 0);
    empty = std::string_view();
    empty.Resize(0);
    EXPECT_EQ(empty.capacity(), 0u);
}

}  // namespace
}  // namespace vantorkit
