/*
 * Checks the keyed archive in both directions: values written by one coder are read back by
 * another from the encoded bytes, and hand-written JSON is fed straight to the reader. Errors are
 * held by the reader rather than thrown, so each test looks at error() next to the values. Damage
 * to the archive as a whole leaves nothing readable, an unsupported value costs only its own key,
 * and asking for the wrong type sets the error at the time of the call.
 */
#include "platform/foundation/NSCoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace platform::foundation {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST(NSCoder, ArchiveRoundTripKeepsEveryType)
{
    NSCoder writer;
    writer.encodeBool(true, "flag");
    writer.encodeInteger(-5, "integer");
    // The largest unsigned 64-bit number does not fit a signed one, so it shows that the sign
    // survives the round trip.
    writer.encodeObject(NSCoder::Value(std::numeric_limits<std::uint64_t>::max()), "unsigned");
    writer.encodeObject(NSCoder::Value(NSCoder::Value::Array{NSCoder::Value("a"), NSCoder::Value("b")}), "array");
    // Any bytes, NUL and bytes that are not UTF-8 included.
    const std::string bytes("caf\xc3\xa9 \xff\x00\x01\"\\", 11);
    // The length 11 is passed to the string because the NUL would otherwise end it after 7 bytes.
    writer.encodeObject(NSCoder::Value(bytes), "bytes");
    writer.encodeObject(NSCoder::Value("text"), "gone");
    // Encoding nullopt under a used key takes the earlier value away, so the reader must not find
    // it.
    writer.encodeObject(std::nullopt, "gone");

    NSCoder reader = NSCoder::initForReadingFromData(writer.encodedData());
    EXPECT_EQ(reader.error(), nullptr);
    EXPECT_TRUE(reader.decodeBoolForKey("flag"));
    EXPECT_EQ(reader.decodeIntegerForKey("integer"), -5);
    EXPECT_EQ(reader.decodeObjectForKey("unsigned")->unsignedIntegerValue(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(reader.decodeObjectForKey("array"),
              NSCoder::Value(NSCoder::Value::Array{NSCoder::Value("a"), NSCoder::Value("b")}));
    EXPECT_EQ(reader.decodeObjectForKey("bytes"), NSCoder::Value(bytes));
    EXPECT_FALSE(reader.containsValueForKey("gone"));
    // Missing keys: NO, 0, nil, and no error.
    EXPECT_FALSE(reader.decodeBoolForKey("missing"));
    EXPECT_EQ(reader.decodeIntegerForKey("missing"), 0);
    EXPECT_EQ(reader.decodeObjectForKey("missing"), std::nullopt);
    EXPECT_EQ(reader.error(), nullptr);
}

TEST(NSCoder, DamagedArchivesReadAsEmptyWithAnError)
{
    // The explicit length 8 keeps the NUL and what follows it. A repeated key counts as damage
    // too, rather than the first or last value winning.
    const std::string damaged[] = {
        "", "{", "[1,2]", "\"text\"", "{\"a\":1,\"a\":2}", "{\"a\":1} trailing", std::string("{\"a\"\0:1}", 8)};
    std::vector<std::string> archives(std::begin(damaged), std::end(damaged));
    // Nesting beyond the reader's depth limit.
    archives.push_back("{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}");
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive.substr(0, 40));
        NSCoder reader = NSCoder::initForReadingFromData(Bytes(archive));
        // A fatal check, because the next lines dereference the error.
        ASSERT_NE(reader.error(), nullptr);
        EXPECT_EQ(reader.error()->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(reader.error()->code(), NSCoderReadCorruptError);
        // The key must be gone even where part of the text was well formed, as in the archive with
        // trailing characters.
        EXPECT_FALSE(reader.containsValueForKey("a"));
        EXPECT_EQ(reader.decodeIntegerForKey("a"), 0);
    }
}

TEST(NSCoder, ValuesOfAnotherTypeReadAsNothingAndMarkTheArchive)
{
    NSCoder reader = NSCoder::initForReadingFromData(
        Bytes(R"({"text":"yes","fraction":1.5,"null":null,"object":{},"nested":[1,[2,{}]],"number":7})"));
    ASSERT_NE(reader.error(), nullptr);
    // Values an archive cannot hold are left out; the others stay readable.
    EXPECT_FALSE(reader.containsValueForKey("fraction"));
    EXPECT_FALSE(reader.containsValueForKey("null"));
    EXPECT_FALSE(reader.containsValueForKey("object"));
    // The empty object sits two levels down, yet the whole array is dropped, the numbers 1 and 2
    // included.
    EXPECT_FALSE(reader.containsValueForKey("nested"));
    EXPECT_EQ(reader.decodeIntegerForKey("number"), 7);
    // A number reads as a boolean without an error of its own; 7 is not zero, so it is true.
    EXPECT_TRUE(reader.decodeBoolForKey("number"));

    // This archive holds only supported types, so it opens without an error; the mismatched reads
    // below are what set one.
    NSCoder typed = NSCoder::initForReadingFromData(Bytes(R"({"text":"yes","array":[true]})"));
    EXPECT_EQ(typed.error(), nullptr);
    EXPECT_FALSE(typed.decodeBoolForKey("text"));
    EXPECT_EQ(typed.decodeIntegerForKey("array"), 0);
    ASSERT_NE(typed.error(), nullptr);
    EXPECT_EQ(typed.error()->code(), NSCoderReadCorruptError);
    EXPECT_EQ(typed.decodeObjectForKey("text")->unsignedIntegerValue(), std::nullopt);
}

}  // namespace
}  // namespace platform::foundation
