#include "sipmsg/Header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HeaderTestSupport.h"
#include "sipmsg/ValueHeaders.h"

namespace com::norvane::sip {
namespace test {

TEST_P(HeaderRoundTrip, ParsesAndWritesBack)
{
    const HeaderCase& c = GetParam();
    ParsedHeaderLine parsed = ParseHeaderLine(c.line);
    ASSERT_EQ(parsed.parsed, c.parses) << c.line;
    if (c.parses) {
        EXPECT_EQ(parsed.Written(), c.written);
    }
}

}  // namespace test

namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;
using test::ParseHeaderLine;

INSTANTIATE_TEST_SUITE_P(
    Text, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"UnknownNameInLowerCase", "X-Custom: some value", true, "x-custom: some value\r\n"},
        HeaderCase{"UnknownBlankValue", "X-Empty:   ", true, "x-empty: \r\n"},
        HeaderCase{"RegisteredAsTextFolded", "P-Access-Network-Info: 3GPP-UTRAN-TDD;\r\n  utran-cell-id-3gpp=23456789ABCDE",
                   true, "p-access-network-info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE\r\n"},
        HeaderCase{"CompactNameUnknown", "r: sip:x@y", true, "r: sip:x@y\r\n"}),
    test::CaseName);

TEST(HeaderRegistry, EveryNameAndCompactFormFindsItsType)
{
    const struct {
        const char* name;
        std::uint32_t type;
    } names[] = {{"from", kHeaderFrom},           {"f", kHeaderFrom},         {"i", kHeaderCallId},
                 {"v", kHeaderVia},               {"u", kHeaderAllowEvents},  {"m", kHeaderContact},
                 {"e", kHeaderContentEncoding},   {"c", kHeaderContentType},  {"l", kHeaderContentLength},
                 {"a", kHeaderAcceptContact},     {"o", kHeaderEvent},        {"j", kHeaderRejectContact},
                 {"d", kHeaderRequestDisposition}, {"x", kHeaderSessionExpires}, {"s", kHeaderSubject},
                 {"b", kHeaderReferredBy},        {"t", kHeaderTo},           {"geolocation-error", kHeaderGeolocationError},
                 {"k", kHeaderUnknown},           {"r", kHeaderUnknown},      {"", kHeaderUnknown}};
    for (const auto& entry : names) {
        EXPECT_EQ(LookupHeaderType(MakeHashKey(entry.name)), entry.type) << entry.name;
    }
    for (std::uint32_t type = 1; type < kHeaderExtension; ++type) {
        const char* name = RegistryHeaderName(type);
        EXPECT_EQ(LookupHeaderType(MakeHashKey(name)), type == 11 ? 0u : type) << type;
    }
    EXPECT_STREQ(WrittenHeaderName(kHeaderNv3pccReferId), "Nv-3pcc-Refer-Id");
}

TEST(Header, SetStringOverwritesOnlyStoredTexts)
{
    test::MessagePtr message(_Message::New(4096, 4, kMessageSlotCount));
    auto* subject = static_cast<SubjectHeader*>(message->NewHeader(kHeaderSubject));
    ASSERT_NE(subject, nullptr);

    std::string input = "parsed subject";
    subject->mText = TextRef(input.data(), static_cast<std::uint32_t>(input.size()));
    ASSERT_TRUE(subject->SetString("short", subject->mText));
    EXPECT_EQ(input, "parsed subject");  // the parsed text is never written
    const char* stored = subject->mText.data;
    EXPECT_TRUE(message->Contains(stored, 6));

    ASSERT_TRUE(subject->SetString("tiny", subject->mText));
    EXPECT_EQ(subject->mText.data, stored);  // in place
    EXPECT_EQ(subject->mText.View(), "tiny");

    ASSERT_TRUE(subject->SetString("a much longer subject", subject->mText));
    EXPECT_NE(subject->mText.data, stored);
    EXPECT_EQ(subject->mText.View(), "a much longer subject");
    ASSERT_TRUE(subject->SetString(TextRef(), subject->mText));
    EXPECT_EQ(subject->mText.View(), "a much longer subject");
}

TEST(Header, CopyTakesItsTextsIntoItsOwnStore)
{
    auto parsed = ParseHeaderLine("Subject: hello");
    ASSERT_TRUE(parsed.parsed);
    test::MessagePtr other(_Message::New(4096, 4, kMessageSlotCount));
    Header* copy = other->NewHeader(kHeaderSubject);
    ASSERT_TRUE(copy->Copy(*parsed.message->GetHeader(kHeaderSubject)));
    EXPECT_EQ(copy->mMessage, other.get());
    EXPECT_EQ(test::WrittenHeader(copy), "Subject: hello\r\n");
    EXPECT_TRUE(other->Contains(static_cast<SubjectHeader*>(copy)->mText.data, 5));
    EXPECT_FALSE(other->NewHeader(kHeaderServer)->Copy(*copy));  // another type
}

}  // namespace
}  // namespace com::norvane::sip
