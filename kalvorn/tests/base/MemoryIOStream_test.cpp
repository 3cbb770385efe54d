#include "base/MemoryIOStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace vantorkit {
namespace {

TEST(MemoryIOStream, ReadsFromThePositionUntilTheEnd)
{
    CMemoryIOStream stream(std::string("abc"));
    EXPECT_EQ(stream.GetSize(), 3u);
    EXPECT_FALSE(stream.IsEndOfStream());
    char buffer[2];
    ASSERT_EQ(stream.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    ASSERT_EQ(stream.Read(buffer, 2), 1u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(stream.Read(buffer, 2), 0u);
    EXPECT_TRUE(stream.IsEndOfStream());
}

TEST(MemoryIOStream, TextReadsAppendUpToTheMaximum)
{
    const char bytes[] = {'a', '\0', 'b', '\xff', 'c'};
    CMemoryIOStream stream(bytes, sizeof(bytes));
    std::string text = ">";
    EXPECT_EQ(stream.Read(text, 2), 2u);
    EXPECT_EQ(text, std::string(">a\0", 3));
    EXPECT_EQ(stream.Read(text, 0), 3u) << "0 means all that remain";
    EXPECT_EQ(text, std::string(">") + std::string(bytes, sizeof(bytes)));

    std::ostringstream out;
    stream.Rewind();
    EXPECT_EQ(stream.Read(out, 4), 4u);
    EXPECT_EQ(stream.Read(out, 100), 1u);
    EXPECT_EQ(out.str(), std::string(bytes, sizeof(bytes)));
    EXPECT_EQ(stream.Read(out, 0), 0u);
}

TEST(MemoryIOStream, WrittenBytesAreReadAfterRewind)
{
    CMemoryIOStream stream;
    EXPECT_EQ(stream.Write("hel", 3), 3u);
    EXPECT_EQ(stream.Write(std::string("lo"), 0), 2u);
    EXPECT_TRUE(stream.IsEndOfStream());
    std::string text;
    EXPECT_EQ(stream.Read(text, 0), 0u);
    EXPECT_EQ(text, "");
    stream.Rewind();
    EXPECT_EQ(stream.Read(text, 0), 5u);
    EXPECT_EQ(text, "hello");

    stream.Rewind();
    stream.SeekToEnd();
    EXPECT_TRUE(stream.IsEndOfStream());
}

TEST(MemoryIOStream, TextWriteTakesAtMostTheMaximum)
{
    struct Case {
        std::uint64_t maximum;
        const char* expected;
    };
    for (const Case& c : {Case{2, "ab"}, Case{0, "abc"}, Case{3, "abc"}, Case{9, "abc"}}) {
        CMemoryIOStream stream;
        EXPECT_EQ(stream.Write(std::string("abc"), c.maximum), std::string(c.expected).size());
        std::string text;
        stream.Rewind();
        stream.Read(text, 0);
        EXPECT_EQ(text, c.expected) << "maximum " << c.maximum;
    }
}

TEST(MemoryIOStream, WriteBeforeTheEndOverwritesInPlace)
{
    CMemoryIOStream stream(std::string("abcde"));
    char skip[1];
    stream.Read(skip, 1);
    EXPECT_EQ(stream.Write("XY", 2), 2u);
    EXPECT_EQ(stream.Write("1234", 4), 4u);
    std::string text;
    stream.Rewind();
    stream.Read(text, 0);
    EXPECT_EQ(text, "aXY1234");
}

TEST(MemoryIOStream, StandardStreamIsCopiedInChunks)
{
    const std::string big(CMemoryIOStream::kStreamChunkSize * 2 + 10, 'z');
    struct Case {
        std::uint64_t maximum;
        std::uint64_t expected;
    };
    for (const Case& c : {Case{0, CMemoryIOStream::kStreamChunkSize}, Case{5, 5},
                          Case{CMemoryIOStream::kStreamChunkSize + 1, CMemoryIOStream::kStreamChunkSize + 1},
                          Case{big.size() + 100, big.size()}}) {
        std::istringstream in(big);
        CMemoryIOStream stream;
        EXPECT_EQ(stream.Write(in, c.maximum, false), c.expected) << "maximum " << c.maximum;
        EXPECT_EQ(stream.GetSize(), c.expected);
    }
    std::istringstream empty;
    CMemoryIOStream stream;
    EXPECT_EQ(stream.Write(empty, 0, false), 0u);
}

TEST(MemoryIOStream, StreamsCopyIntoEachOther)
{
    const auto source = std::make_shared<CMemoryIOStream>(std::string("abcdef"));
    const auto target = std::make_shared<CMemoryIOStream>(std::string("0"));
    target->SeekToEnd();
    char skip[2];
    source->Read(skip, 2);
    EXPECT_EQ(target->Write(std::static_pointer_cast<IInputStream>(source), 3), 3u);
    EXPECT_EQ(source->Read(std::static_pointer_cast<IOutputStream>(target), 0), 1u);
    EXPECT_TRUE(source->IsEndOfStream());
    EXPECT_TRUE(target->IsEndOfStream());
    std::string text;
    target->Rewind();
    target->Read(text, 0);
    EXPECT_EQ(text, "0cdef");

    // Copying a stream into itself must not read freed memory.
    source->Rewind();
    EXPECT_EQ(source->Write(std::static_pointer_cast<IInputStream>(source), 0), 6u);
    source->SeekToEnd();
    source->Rewind();
    EXPECT_EQ(source->Read(std::static_pointer_cast<IOutputStream>(source), 0), 12u);
    EXPECT_EQ(source->GetSize(), 24u);
}

TEST(MemoryIOStream, EqualWhenTheBytesAreEqual)
{
    CMemoryIOStream a(std::string("abcde"));
    CMemoryIOStream b(std::string("abcde"));
    char skip[2];
    b.Read(skip, 2);
    EXPECT_TRUE(a == b) << "positions are not compared";
    EXPECT_TRUE(static_cast<const IInputStream&>(a) == static_cast<const IInputStream&>(b));
    EXPECT_TRUE(static_cast<const IOutputStream&>(a) == static_cast<const IOutputStream&>(b));
    EXPECT_TRUE(a == a);
    b.SeekToEnd();
    b.Write("f", 1);
    EXPECT_FALSE(a == b);

    class COtherStream : public IIOStream {
    public:
        bool operator==(const IInputStream&) const override { return true; }
        bool operator==(const IOutputStream&) const override { return true; }
        bool operator==(const IIOStream&) const override { return true; }
        std::uint64_t Read(void*, std::uint64_t) override { return 0; }
        std::uint64_t Read(std::string&, std::uint64_t) override { return 0; }
        std::uint64_t Read(std::ostream&, std::uint64_t) override { return 0; }
        std::uint64_t Read(const std::shared_ptr<IOutputStream>&, std::uint64_t) override { return 0; }
        void Rewind() override {}
        void SeekToEnd() override {}
        bool IsEndOfStream() const override { return true; }
        std::uint64_t GetSize() const override { return 0; }
        std::uint64_t Write(const void*, std::uint64_t) override { return 0; }
        std::uint64_t Write(const std::string&, std::uint64_t) override { return 0; }
        std::uint64_t Write(std::istream&, std::uint64_t, bool) override { return 0; }
        std::uint64_t Write(const std::shared_ptr<IInputStream>&, std::uint64_t) override { return 0; }
    };
    CMemoryIOStream empty;
    const COtherStream other;
    EXPECT_FALSE(empty == static_cast<const IIOStream&>(other));
    EXPECT_FALSE(empty == static_cast<const IInputStream&>(other));
}

}  // namespace
}  // namespace vantorkit
