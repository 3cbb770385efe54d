/*
 * Tests the engines that turn RTP packets into forward error correction packets and rebuild lost
 * packets from them. To send, a block is opened on caller buffers, media packets are added, and
 * encoding writes the FEC parts and closes the block. To receive, media and FEC packets are added
 * as they arrive and a missing sequence number is asked for. An engine is allocated once per
 * process before objects are constructed, which the fixtures do in SetUp and undo in TearDown.
 * Buffers remain the tests' property: the engines return them through callbacks that record
 * addresses in two global lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "qlVideoCodec/FecTestSupport.h"
#include "qlMedia/fec/QlRtpFecDecoder.h"
#include "qlMedia/fec/QlRtpFecEncoder.h"
#include "qlMedia/fec/QlRtpFecPacket.h"

namespace Quellin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes a 12-byte header and a payload that depends on sequence and position, so mixed-up packets
// show. Only the low 8 bits of timestamp are stored. The header writes need a length of at least
// 9; a length of 11 gives a header cut short and no payload.
Bytes Media(std::uint16_t sequence, std::size_t length, std::uint32_t timestamp = 7)
{
    Bytes packet(length, 0);
    // Version 2 with no padding, extension or contributing sources, followed by payload type 96
    // with the marker clear.
    packet[0] = 0x80;
    packet[1] = 96;
    QlWriteBe16(packet.data() + 2, sequence);
    packet[7] = static_cast<std::uint8_t>(timestamp);
    // The SSRC is bytes 8 to 11, here 0xAB000000, the value AddFec uses by default.
    packet[8] = 0xAB;
    for (std::size_t i = 12; i < length; ++i) {
        packet[i] = static_cast<std::uint8_t>(sequence + i * 3);
    }
    return packet;
}

// What the engines hand back, by buffer.
std::vector<std::uint8_t*> g_releasedRtp;
std::vector<std::uint8_t*> g_releasedFec;

// Appends the addresses and frees nothing, as the buffers are vectors owned by the tests. The
// addresses are not dereferenced, which matters because a test's local vectors are already gone
// when TearDown deallocates the engine.
int ReleaseRtp(void*, std::uint32_t count, std::uint8_t** buffers, QlRtpFecPacketAppHandle*)
{
    g_releasedRtp.insert(g_releasedRtp.end(), buffers, buffers + count);
    return 0;
}

int ReleaseFec(void*, std::uint32_t count, std::uint8_t** buffers, QlRtpFecPacketAppHandle*)
{
    g_releasedFec.insert(g_releasedFec.end(), buffers, buffers + count);
    return 0;
}

// A test gets a newly allocated engine with one encoder and eight FEC buffers. It may leave blocks
// open and encoders undestroyed: TearDown expects the deallocation to succeed even so.
class EncoderEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_releasedRtp.clear();
        g_releasedFec.clear();
        QlLogSetGlobalMask(m_log.manager(), 0x03);  // exceptions and errors
        const QlRtpFecEngineConfig config{12, 256, 64, 0x03, m_log.manager()};
        ASSERT_EQ(QlRtpFecEncoderEngineAlloc(&config), 0);
        // A second allocation is refused and leaves the first one usable, as the construction
        // right after it needs.
        EXPECT_EQ(QlRtpFecEncoderEngineAlloc(&config), QL_RTPFEC_ALLOCATED);
        m_handle = Construct();
        // Negative results are error codes, so the value is 64 bits wide and is narrowed to the
        // 32-bit handle only after this check.
        ASSERT_GT(m_handle, 0);
        for (Bytes& buffer : m_fec) {
            buffer.assign(1600, 0x5A);
        }
    }
    void TearDown() override { EXPECT_EQ(QlRtpFecEncoderEngineDealloc(), 0); }

    // Separate from SetUp so that tests can build further encoders until the engine has none left.
    // In the config the FEC release callback stands before the RTP one.
    static std::int64_t Construct()
    {
        const QlRtpFecCoderConfig config{0, 0, &ReleaseFec, &ReleaseRtp, nullptr};
        return QlRtpFecEncoderConstruct(&config, nullptr);
    }

    // Opens a block of count FEC packets on the test's buffers.
    int Open(std::uint32_t count, void** block, std::uint32_t capacity = 1588)
    {
        std::uint8_t* buffers[8];
        QlRtpFecPacketAppHandle handles[8] = {};
        std::uint32_t capacities[8];
        // Eight entries are filled whatever count is. Open(9) therefore depends on the engine
        // refusing the count before it reads a ninth entry.
        for (int i = 0; i < 8; ++i) {
            buffers[i] = m_fec[i].data();
            capacities[i] = capacity;
        }
        return QlRtpFecCreateFecPacketToSend(Handle(), count, buffers, handles, capacities, block);
    }

    // The address given here is the one that later comes back through ReleaseRtp, so the packet
    // must keep its storage until then.
    int Add(void* block, Bytes& packet)
    {
        return QlRtpFecAddPacketToFecPacket(Handle(), block, packet.data(), packet.data(),
                                            static_cast<std::uint32_t>(packet.size()));
    }

    // count works both ways: the number of FEC packets wanted goes in and the number made comes
    // out. The buffer and handle arrays are local and dropped, because the tests read the parts
    // from m_fec directly, starting at offset.
    int Encode(void* block, std::uint32_t* count, std::uint32_t* sizes, std::uint8_t* offset)
    {
        std::uint8_t* buffers[8] = {};
        QlRtpFecPacketAppHandle handles[8] = {};
        std::uint32_t done = 0;
        return QlRtpFecEncodeFecPacket(Handle(), block, count, buffers, handles, sizes, offset, &done);
    }

    std::uint32_t Handle() const { return static_cast<std::uint32_t>(m_handle); }

    test::LogCapture m_log;
    std::int64_t m_handle = 0;
    Bytes m_fec[8];
};

// The packet has 12 bytes of header and 88 of payload. The FEC part is 14 bytes of FEC headers
// plus those 88, which makes 102.
TEST_F(EncoderEngine, AOneHundredBytePacketGivesAHundredAndTwoByteFecPart)
{
    void* block = nullptr;
    ASSERT_EQ(Open(1, &block), 0);
    Bytes packet = Media(500, 100);
    ASSERT_EQ(Add(block, packet), 0);
    std::uint32_t count = 1;
    std::uint32_t sizes[8] = {};
    std::uint8_t offset = 0;
    ASSERT_EQ(Encode(block, &count, sizes, &offset), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(sizes[0], 102u);
    // The part need not begin at the start of the buffer, so every read goes through offset.
    const std::uint8_t* part = m_fec[0].data() + offset;
    EXPECT_EQ(part[0], 0x00);                  // E 0, L 0, P X CC of the packet
    EXPECT_EQ(part[1], 96);                    // M and PT
    EXPECT_EQ(QlReadBe16(part + 2), 500);      // SN base
    EXPECT_EQ(QlReadBe16(part + 8), 88);       // length recovery
    EXPECT_EQ(QlReadBe16(part + 10), 102);     // protection length
    EXPECT_EQ(QlReadBe16(part + 12), 0x0001);  // mask
    // XOR over a single packet is that packet, so the parity bytes must be its payload unchanged.
    EXPECT_EQ(Bytes(part + 14, part + 102), Bytes(packet.begin() + 12, packet.end()));
    // The block is gone and everything was handed back.
    EXPECT_EQ(g_releasedRtp, std::vector<std::uint8_t*>{packet.data()});
    EXPECT_EQ(g_releasedFec, std::vector<std::uint8_t*>{m_fec[0].data()});
    EXPECT_EQ(Add(block, packet), QL_RTPFEC_BAD_HANDLE);
}

TEST_F(EncoderEngine, PacketsOverTwentyOffsetsUseTheLongMask)
{
    void* block = nullptr;
    ASSERT_EQ(Open(1, &block), 0);
    std::vector<Bytes> packets;
    // The sequence numbers are 65530 to 65535, then 0 to 13. Their offsets from the base still run
    // from 0 to 19, so the wrap must not show in the mask.
    for (std::uint16_t n = 0; n < 20; ++n) {
        packets.push_back(Media(static_cast<std::uint16_t>(65530 + n), 40));  // across the wrap
    }
    for (Bytes& packet : packets) {
        ASSERT_EQ(Add(block, packet), 0);
    }
    std::uint32_t count = 1;
    std::uint32_t sizes[8] = {};
    std::uint8_t offset = 0;
    ASSERT_EQ(Encode(block, &count, sizes, &offset), 0);
    const std::uint8_t* part = m_fec[0].data() + offset;
    // 0x40 is the L bit. The short mask has 16 bits for offsets 0 to 15, so offset 19 needs the
    // long form of 48 bits.
    EXPECT_EQ(part[0] & 0x40, 0x40);
    // Offset 0 is the lowest bit of the first word: offsets 0 to 15 give 0xFFFF, and 16 to 19 the
    // low four bits of the second word.
    EXPECT_EQ(QlReadBe16(part + 12), 0xFFFF);
    EXPECT_EQ(QlReadBe16(part + 14), 0x000F);
    EXPECT_EQ(QlReadBe16(part + 16), 0x0000);
    // The long mask adds 4 bytes to the 14 of the short headers, and the payload is 40 - 12 = 28.
    EXPECT_EQ(sizes[0], 18u + 28u);  // payload at 18
    EXPECT_EQ(offset + 18u, kQlFecPayloadInBuffer);
}

TEST_F(EncoderEngine, ReedSolomonFieldsNameTheCountAndTheIndex)
{
    void* block = nullptr;
    ASSERT_EQ(Open(2, &block), 0);
    std::vector<Bytes> packets;
    for (std::uint16_t n = 0; n < 8; ++n) {
        // Packets of 50 to 57 bytes have payloads of 38 to 45, so the last one decides the parity
        // length.
        packets.push_back(Media(static_cast<std::uint16_t>(10 + n), 50 + n));
    }
    for (Bytes& packet : packets) {
        ASSERT_EQ(Add(block, packet), 0);
    }
    std::uint32_t count = 2;
    std::uint32_t sizes[8] = {};
    std::uint8_t offset = 0;
    ASSERT_EQ(Encode(block, &count, sizes, &offset), 0);
    ASSERT_EQ(count, 2u);
    for (std::uint32_t index = 0; index < 2; ++index) {
        const std::uint8_t* part = m_fec[index].data() + offset;
        // E set marks Reed-Solomon, and L is clear because eight packets fit the short mask.
        EXPECT_EQ(part[0] & 0xC0, 0x80);
        // The count is the same in both parts; byte 17 is what tells them apart.
        EXPECT_EQ(part[14], 2);
        EXPECT_EQ(part[15], 1);
        EXPECT_EQ(part[17], index);
        EXPECT_EQ(sizes[index], 18u + 45u);  // payload at 18; the longest payload is 45
    }
}

TEST_F(EncoderEngine, BlockLimits)
{
    void* block = nullptr;
    // Accepted counts run from 1 to 8, so these two are the nearest values outside.
    EXPECT_EQ(Open(0, &block), QL_RTPFEC_LIMIT);
    EXPECT_EQ(Open(9, &block), QL_RTPFEC_LIMIT);
    EXPECT_TRUE(m_log.Contains("QLFECENCODE ERROR QlRtpFecCreateFecPacketToSend: non-valid number of FEC packets 9"));
    ASSERT_EQ(Open(1, &block), 0);
    std::vector<Bytes> packets;
    for (std::uint16_t n = 0; n < 49; ++n) {
        packets.push_back(Media(n, 30));
    }
    for (std::size_t n = 0; n < 48; ++n) {
        ASSERT_EQ(Add(block, packets[n]), 0);
    }
    // The refused packet does not stay with the caller: it comes back through the callback at
    // once, while the 48 before it remain in the block.
    EXPECT_EQ(Add(block, packets[48]), QL_RTPFEC_LIMIT);
    EXPECT_EQ(g_releasedRtp, std::vector<std::uint8_t*>{packets[48].data()});
    EXPECT_TRUE(m_log.Contains("QLFECENCODE ERROR QlRtpFecAddPacketToFecPacket: Too many packets in FEC block"));

    void* small = nullptr;
    // A second block is opened while the full one still is; the engine keeps both.
    ASSERT_EQ(Open(1, &small, 100), 0);
    Bytes large = Media(1, 12 + 79);  // 79 > 100 - 22
    EXPECT_EQ(Add(small, large), QL_RTPFEC_TOO_LARGE);
    // One byte short of an RTP header.
    Bytes shortPacket = Media(1, 11);
    EXPECT_EQ(Add(small, shortPacket), QL_RTPFEC_BAD_ARGUMENT);
}

TEST_F(EncoderEngine, AFortyNinePacketSpanCannotBeDescribed)
{
    void* block = nullptr;
    ASSERT_EQ(Open(1, &block), 0);
    Bytes first = Media(100, 30);
    Bytes far = Media(148, 30);
    // Both packets are accepted, as the span is judged only when encoding. 148 - 100 = 48, while
    // the long mask describes offsets 0 to 47.
    ASSERT_EQ(Add(block, first), 0);
    ASSERT_EQ(Add(block, far), 0);
    std::uint32_t count = 1;
    std::uint32_t sizes[8] = {};
    std::uint8_t offset = 0;
    EXPECT_EQ(Encode(block, &count, sizes, &offset), QL_RTPFEC_BAD_ARGUMENT);
    EXPECT_TRUE(m_log.Contains("QLFECENCODE ERROR FecEncoderEncodeFecPacket: FecEncodeHeadersXOR failed. ql=-3"));
    // The block went back whole.
    EXPECT_EQ(g_releasedRtp.size(), 2u);
}

TEST_F(EncoderEngine, FewerFecPacketsThanOpened)
{
    void* block = nullptr;
    ASSERT_EQ(Open(4, &block), 0);
    Bytes packet = Media(1, 40);
    ASSERT_EQ(Add(block, packet), 0);
    std::uint32_t count = 1;  // 1 of 4: the other three go back, the block is coded as XOR
    std::uint32_t sizes[8] = {};
    std::uint8_t offset = 0;
    ASSERT_EQ(Encode(block, &count, sizes, &offset), 0);
    EXPECT_EQ(count, 1u);
    // The three unused buffers and the one that was encoded.
    EXPECT_EQ(g_releasedFec.size(), 4u);
    // One remaining FEC packet makes the block XOR, so the E bit is clear although four had been
    // opened.
    EXPECT_EQ(m_fec[0][offset] & 0x80, 0);

    g_releasedFec.clear();
    // The same packet can be added again because the encode above handed it back.
    ASSERT_EQ(Open(4, &block), 0);
    ASSERT_EQ(Add(block, packet), 0);
    count = 3;  // one goes back, then three is an odd Reed-Solomon count
    EXPECT_EQ(Encode(block, &count, sizes, &offset), QL_RTPFEC_BAD_ARGUMENT);
    EXPECT_TRUE(m_log.Contains("QLFECENCODE ERROR FecEncoderEncodeFecPacket: Illegal odd number of FEC packets = 3"));
    // Asking for more FEC packets than were opened is refused too, and count then comes back as 0,
    // so a caller looping over it reads no parts.
    count = 5;
    void* another = nullptr;
    ASSERT_EQ(Open(4, &another), 0);
    ASSERT_EQ(Add(another, packet), 0);
    EXPECT_EQ(Encode(another, &count, sizes, &offset), QL_RTPFEC_BAD_ARGUMENT);
    EXPECT_EQ(count, 0u);
}

TEST_F(EncoderEngine, TwelveObjectsAndStaleHandles)
{
    std::vector<std::int64_t> handles{m_handle};
    // SetUp built the first encoder, so eleven more make the twelve the engine was configured for.
    for (int n = 1; n < 12; ++n) {
        handles.push_back(Construct());
        ASSERT_GT(handles.back(), 0);
    }
    EXPECT_EQ(Construct(), QL_RTPFEC_FAILED);
    EXPECT_TRUE(m_log.Contains("QLFECENCODE ERROR FecEncoderConstruct: failed to construct FEC encoder"));
    // A handle of an object destroyed and built again no longer names it.
    const auto stale = static_cast<std::uint32_t>(handles[3]);
    ASSERT_EQ(QlRtpFecEncoderDestruct(stale), 0);
    const std::int64_t fresh = Construct();
    ASSERT_GT(fresh, 0);
    // The low 16 bits give the object's place, and they match because only that place was free.
    // The two handles can then differ only in their upper bits.
    EXPECT_EQ(fresh & 0xFFFF, handles[3] & 0xFFFF);
    void* block = nullptr;
    std::uint8_t* buffers[1] = {m_fec[0].data()};
    QlRtpFecPacketAppHandle appHandles[1] = {};
    const std::uint32_t capacities[1] = {1588};
    // Called directly because Open would use m_handle. The refusals differ: a stale handle is a
    // bad handle here but not there for the destructor, and a place number out of range is a bad
    // argument.
    EXPECT_EQ(QlRtpFecCreateFecPacketToSend(stale, 1, buffers, appHandles, capacities, &block), QL_RTPFEC_BAD_HANDLE);
    EXPECT_EQ(QlRtpFecEncoderDestruct(stale), QL_RTPFEC_NOT_THERE);
    EXPECT_EQ(QlRtpFecEncoderDestruct(0x0000FFFFu), QL_RTPFEC_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------------------------

class DecoderEngine : public ::testing::Test {
protected:
    // Allocates the decoder engine only. FecParts brings up the encoder engine for itself and
    // would be refused if one were already allocated.
    void SetUp() override
    {
        g_releasedRtp.clear();
        g_releasedFec.clear();
        QlLogSetGlobalMask(m_log.manager(), 0x0F);  // up to information
        const QlRtpFecEngineConfig config{12, 256, 64, 0x0F, m_log.manager()};
        ASSERT_EQ(QlRtpFecDecoderEngineAlloc(&config), 0);
        // The tests accept 0 as a decoder handle, whereas an encoder handle has to be above 0.
        m_handle = static_cast<std::uint32_t>(Construct());
    }
    void TearDown() override { EXPECT_EQ(QlRtpFecDecoderEngineDealloc(), 0); }

    static std::int64_t Construct()
    {
        const QlRtpFecCoderConfig config{0, 1, &ReleaseFec, &ReleaseRtp, nullptr};
        return QlRtpFecDecoderConstruct(&config, nullptr);
    }

    // The sequence number is passed beside the packet and is read here from bytes 2 and 3, which
    // even the 11-byte packet of the refusal test has.
    int AddMedia(Bytes& packet)
    {
        return QlRtpFecDecoderAddReceivedRtpPacket(m_handle, packet.data(), packet.data(),
                                                   static_cast<std::uint32_t>(packet.size()),
                                                   QlReadBe16(packet.data() + 2));
    }

    // ssrc: that of the FEC packet's RTP header.
    int AddFec(std::uint16_t sequence, Bytes& part, std::uint32_t ssrc = 0xAB000000u)
    {
        // These two outputs are not looked at; the tests judge by the return code, the log and the
        // callbacks.
        std::uint32_t reedSolomon = 0;
        std::uint8_t count = 0;
        return QlRtpFecDecoderAddReceivedFecPacket(m_handle, sequence, part.data(), part.data(),
                                                   static_cast<std::uint32_t>(part.size()), &reedSolomon, &count,
                                                   ssrc);
    }

    // The FEC parts of one block over the given packets (count 1: XOR; 2 to 8: Reed-Solomon),
    // made by the encoder engine.
    static std::vector<Bytes> FecParts(std::vector<Bytes>& packets, std::uint32_t count)
    {
        // This encoder engine lives only for the length of the call, next to the fixture's decoder
        // engine.
        const QlRtpFecEngineConfig config{1, 64, 8, 0, nullptr};
        EXPECT_EQ(QlRtpFecEncoderEngineAlloc(&config), 0);
        const QlRtpFecCoderConfig coder{0, 0, &ReleaseFec, &ReleaseRtp, nullptr};
        const auto handle = static_cast<std::uint32_t>(QlRtpFecEncoderConstruct(&coder, nullptr));
        std::vector<Bytes> buffers(count, Bytes(1600, 0));
        std::uint8_t* pointers[8] = {};
        QlRtpFecPacketAppHandle handles[8] = {};
        std::uint32_t capacities[8] = {};
        for (std::uint32_t n = 0; n < count; ++n) {
            pointers[n] = buffers[n].data();
            capacities[n] = 1588;
        }
        void* block = nullptr;
        QlRtpFecCreateFecPacketToSend(handle, count, pointers, handles, capacities, &block);
        for (Bytes& packet : packets) {
            QlRtpFecAddPacketToFecPacket(handle, block, packet.data(), nullptr,
                                         static_cast<std::uint32_t>(packet.size()));
        }
        std::uint32_t sizes[8] = {};
        std::uint8_t offset = 0;
        std::uint32_t done = 0;
        EXPECT_EQ(QlRtpFecEncodeFecPacket(handle, block, &count, pointers, handles, sizes, &offset, &done), 0);
        QlRtpFecEncoderEngineDealloc();
        // The lists also lose whatever they held before the call, so FecParts has to run ahead of
        // the step whose releases a test wants to count.
        g_releasedRtp.clear();  // what the encoder engine handed back
        g_releasedFec.clear();
        std::vector<Bytes> parts;
        for (std::uint32_t n = 0; n < count; ++n) {
            // Copies just the part, sizes[n] bytes from offset, without the space in front of it.
            // The buffers are vectors of this function and outlive the encoder engine.
            parts.emplace_back(buffers[n].begin() + offset, buffers[n].begin() + offset + sizes[n]);
        }
        return parts;
    }

    static Bytes XorPart(std::vector<Bytes>& packets) { return FecParts(packets, 1)[0]; }

    // The buffer is lent to the engine as the target, and its address is what comes back through
    // ReleaseRtp. Its size is passed in 16 bits, so it must not exceed 65535.
    int Restore(std::uint16_t sequence, Bytes& into, std::uint16_t* length, std::uint32_t* status,
                std::uint32_t* restored)
    {
        return QlRtpFecDecoderRestorePacket(m_handle, sequence, into.data(), static_cast<std::uint16_t>(into.size()),
                                            into.data(), length, status, restored);
    }

    test::LogCapture m_log;
    std::uint32_t m_handle = 0;
};

TEST_F(DecoderEngine, RestoresOneMissingPacketOfAXorBlock)
{
    std::vector<Bytes> packets{Media(100, 40), Media(101, 55), Media(102, 30), Media(103, 41)};
    Bytes part = XorPart(packets);
    ASSERT_EQ(AddMedia(packets[0]), 0);
    ASSERT_EQ(AddMedia(packets[2]), 0);
    // The FEC packet arrives between media packets and 101 does not arrive, so the block becomes
    // complete only with the restore.
    ASSERT_EQ(AddFec(104, part), 0);
    ASSERT_EQ(AddMedia(packets[3]), 0);
    Bytes into(1600, 0xCC);
    std::uint16_t length = 0;
    // 9 is a status no test expects, so one that is left unset shows.
    std::uint32_t status = 9;
    std::uint32_t restored = 0;
    ASSERT_EQ(Restore(101, into, &length, &status, &restored), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(restored, 1u);
    ASSERT_EQ(length, 55u);
    EXPECT_EQ(Bytes(into.begin(), into.begin() + 55), packets[1]);
    // With every packet there, the whole block went back at once.
    EXPECT_EQ(g_releasedRtp.size(), 4u);
    // The four buffers above are the three received packets and the restored one; the FEC part
    // goes back with them.
    EXPECT_EQ(g_releasedFec, std::vector<std::uint8_t*>{part.data()});
}

TEST_F(DecoderEngine, TwoMissingOfAXorBlockCannotBeRestored)
{
    std::vector<Bytes> packets{Media(100, 40), Media(101, 55), Media(102, 30), Media(103, 41)};
    Bytes part = XorPart(packets);
    // XOR parity makes up for one loss, but here both 101 and 102 are absent.
    ASSERT_EQ(AddFec(104, part), 0);
    ASSERT_EQ(AddMedia(packets[0]), 0);
    ASSERT_EQ(AddMedia(packets[3]), 0);
    Bytes into(1600, 0);
    std::uint16_t length = 0;
    std::uint32_t status = 0;
    std::uint32_t restored = 0;
    EXPECT_EQ(Restore(101, into, &length, &status, &restored), QL_RTPFEC_LISTS);
    // Status 1 goes with a block that lacks packets, 0 with a packet restored and 3 with one that
    // had already been received.
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(m_log.Contains("QLFECDECODE INFO FecDecoderCheckRestore: cannot restore packet=101, not enough packets received"));
    EXPECT_EQ(g_releasedRtp, std::vector<std::uint8_t*>{into.data()});  // the buffer went back
    // A packet that did arrive: status 3 and a copy of it.
    g_releasedRtp.clear();
    std::uint16_t payloadLength = 0;
    Bytes header(1600, 0);
    // This call reports the payload length without the header, 40 - 12 = 28, where RestorePacket
    // reports the length of the whole packet.
    EXPECT_EQ(QlRtpFecDecoderRestoreHeader(m_handle, 100, 1600, nullptr, header.data(), &payloadLength, &status,
                                           &restored),
              0);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(payloadLength, 28u);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 12), Bytes(packets[0].begin(), packets[0].begin() + 12));
}

TEST_F(DecoderEngine, DuplicatesAndReusedEntries)
{
    std::vector<Bytes> packets{Media(100, 40), Media(101, 55)};
    Bytes part = XorPart(packets);
    // A copy has the same content at another address, which lets the release list show which of
    // the two came back. It is the later one, and the call still returns 0.
    Bytes again = part;
    ASSERT_EQ(AddFec(104, part), 0);
    EXPECT_EQ(AddFec(104, again), 0);
    EXPECT_EQ(g_releasedFec, std::vector<std::uint8_t*>{again.data()});
    EXPECT_TRUE(m_log.Contains("QLFECDECODE WARN QlRtpFecDecoderAddReceivedFecPacket: duplicate FEC packet with SN 104"));
    // 356 takes the entry of 100, reserved by the FEC packet: its block goes.
    Bytes later = Media(356, 20);
    // 356 is 100 + 256, so both sequence numbers fall on one entry. The older block gives way and
    // its FEC packet becomes the second release, after the duplicate.
    EXPECT_EQ(AddMedia(later), 0);
    EXPECT_TRUE(m_log.Contains("QLFECDECODE WARN Releasing Block of RTP packet 100 for allocating packet=356"));
    EXPECT_EQ(g_releasedFec.size(), 2u);
}

// A FEC part shorter than its headers, or announcing more than arrived, is refused: the caller
// keeps it, and nothing is read past it.
TEST_F(DecoderEngine, RefusesFecPartsThatDoNotHoldTheirHeaders)
{
    std::vector<Bytes> packets{Media(100, 40)};
    // One 40-byte packet gives 14 + 28 = 42 bytes, the length that the cases cut or misstate.
    const Bytes part = XorPart(packets);
    struct Case {
        const char* name;
        std::size_t keep;   // bytes of the part that arrive
        std::uint8_t byte0; // E and L
        std::size_t protection;
    };
    // The headers take 14 bytes, or 18 with L or E set, so 13 and 17 are each one byte short. The
    // last two cases keep the part whole and announce 43 and 13 bytes.
    const Case cases[] = {
        {"shorter than the FEC header", 13, 0x00, part.size()},
        {"L set, shorter than the long mask", 17, 0x40, 17},
        {"E set, no room for the Reed-Solomon fields", 17, 0x80, 17},
        {"protection length beyond the part", part.size(), 0x00, part.size() + 1},
        {"protection length shorter than the headers", part.size(), 0x00, 13},
    };
    for (const Case& c : cases) {
        Bytes broken(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // Replaces E and L and keeps the other six bits.
        broken[0] = static_cast<std::uint8_t>((broken[0] & 0x3F) | c.byte0);
        // The length field occupies bytes 10 and 11, so it can be written only if both of them
        // arrived.
        if (c.keep >= 12) {
            QlWriteBe16(broken.data() + 10, static_cast<std::uint16_t>(c.protection));
        }
        EXPECT_EQ(AddFec(200, broken), QL_RTPFEC_BAD_ARGUMENT) << c.name;
    }
    EXPECT_TRUE(g_releasedFec.empty());
    Bytes tooShort = Media(5, 11);
    EXPECT_EQ(AddMedia(tooShort), QL_RTPFEC_BAD_ARGUMENT);
}

// Blocks whose packets differ in every header field (padding, header extension, contributing
// sources, marker, payload type, timestamp): each restored packet equals its original byte for
// byte, also when no media packet of its block arrived (the SSRC then comes from the FEC packet).
TEST_F(DecoderEngine, RestoredPacketsEqualTheirOriginalsInEveryHeaderField)
{
    constexpr std::uint32_t kSsrc = 0x11223344;
    const std::vector<fectest::RtpShape> shapes{
        {false, 40, 3, 0, 0, 96},  // padded
        {false, 31, 0, 2, 0, 96},  // header extension
        {true, 57, 1, 1, 2, 97},   // all of them, marker, another payload type
        {false, 20, 0, 0, 0, 96},  // plain
    };
    struct Case {
        const char* name;
        std::size_t media;                 // the block's first packets of the shapes
        std::uint32_t fecCount;            // 1: XOR
        std::vector<std::size_t> lost;     // offsets in the block
    };
    // The number of lost packets stays within fecCount, the most a block can make up for; the
    // Reed-Solomon cases use that limit fully.
    const Case cases[] = {
        {"XOR, the padded packet", 4, 1, {0}},
        {"XOR, the extended packet", 4, 1, {1}},
        {"XOR, the packet with every field", 4, 1, {2}},
        {"XOR, a whole block of one", 1, 1, {0}},
        {"Reed-Solomon 2, two of four", 4, 2, {0, 2}},
        {"Reed-Solomon 2, a whole block of two", 2, 2, {0, 1}},
        {"Reed-Solomon 4, a whole block of four", 4, 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> originals;
        for (std::size_t n = 0; n < c.media; ++n) {
            // Halving n gives packets the same timestamp in pairs: 9000 for 700 and 701, 12000 for
            // 702 and 703.
            originals.push_back(fectest::ShapedPacket(static_cast<std::uint16_t>(700 + n),
                                                      static_cast<std::uint32_t>(9000 + (n / 2) * 3000), kSsrc,
                                                      shapes[n]));
        }
        std::vector<Bytes> lent = originals;  // the engine holds these until the object goes
        std::vector<Bytes> parts = FecParts(lent, c.fecCount);
        ASSERT_EQ(parts.size(), c.fecCount);
        // A new decoder for each case, because the cases reuse the sequence numbers from 700 and
        // 800 and would otherwise meet each other's blocks. It is destroyed at the end of the loop
        // body, while lent, parts and restoredPackets still exist.
        const auto handle = static_cast<std::uint32_t>(Construct());
        for (std::size_t n = 0; n < parts.size(); ++n) {
            std::uint32_t reedSolomon = 0;
            std::uint8_t count = 0;
            ASSERT_EQ(QlRtpFecDecoderAddReceivedFecPacket(handle, static_cast<std::uint16_t>(800 + n), parts[n].data(),
                                                          nullptr, static_cast<std::uint32_t>(parts[n].size()),
                                                          &reedSolomon, &count, kSsrc),
                      0);
        }
        for (std::size_t n = 0; n < c.media; ++n) {
            if (std::find(c.lost.begin(), c.lost.end(), n) == c.lost.end()) {
                ASSERT_EQ(QlRtpFecDecoderAddReceivedRtpPacket(handle, lent[n].data(), nullptr,
                                                              static_cast<std::uint32_t>(lent[n].size()),
                                                              static_cast<std::uint16_t>(700 + n)),
                          0);
            }
        }
        // One buffer for each loss, made up front so that none moves while the engine may still
        // hold it during later restores.
        std::vector<Bytes> restoredPackets(c.lost.size(), Bytes(1600, 0xCC));
        for (std::size_t i = 0; i < c.lost.size(); ++i) {
            const std::size_t n = c.lost[i];
            std::uint16_t length = 0;
            std::uint32_t status = 9;
            std::uint32_t restored = 0;
            ASSERT_EQ(QlRtpFecDecoderRestorePacket(handle, static_cast<std::uint16_t>(700 + n),
                                                   restoredPackets[i].data(), 1600, nullptr, &length, &status,
                                                   &restored),
                      0)
                << "offset " << n;
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(restored, 1u);
            // Cutting at length keeps the 0xCC filler out, and a wrong length makes the two
            // vectors unequal.
            EXPECT_EQ(Bytes(restoredPackets[i].begin(), restoredPackets[i].begin() + length), originals[n])
                << "offset " << n;
        }
        ASSERT_EQ(QlRtpFecDecoderDestruct(handle), 0);
    }
}

TEST_F(DecoderEngine, TwelveObjectsAndStaleHandles)
{
    std::vector<std::int64_t> handles{m_handle};
    for (int n = 1; n < 12; ++n) {
        handles.push_back(Construct());
        ASSERT_GE(handles.back(), 0);
    }
    EXPECT_EQ(Construct(), QL_RTPFEC_FAILED);
    EXPECT_TRUE(m_log.Contains("QLFECDECODE ERROR FecDecoderConstruct: Failed to find available decoder object"));
    const auto stale = static_cast<std::uint32_t>(handles[5]);
    ASSERT_EQ(QlRtpFecDecoderDestruct(stale), 0);
    // Eleven of the twelve places are in use, so the new object takes the freed one. The old
    // handle then names an occupied place whose unique id is another.
    ASSERT_GE(Construct(), 0);
    Bytes packet = Media(1, 20);
    EXPECT_EQ(QlRtpFecDecoderAddReceivedRtpPacket(stale, packet.data(), nullptr, 20, 1), QL_RTPFEC_BAD_HANDLE);
    char text[128];
    // The log prints the handle as a signed number, hence the cast to int.
    std::snprintf(text, sizeof text,
                  "QLFECDECODE ERROR QlRtpFecDecoderAddReceivedRtpPacket: unique id of FEC decoder with handle %d is not correct",
                  static_cast<int>(stale));
    EXPECT_TRUE(m_log.Contains(text));
    // 32 lies beyond the twelve places, so it is refused with the same code as a stale handle but
    // logged in other words.
    EXPECT_EQ(QlRtpFecDecoderAddReceivedRtpPacket(0x00000020u, packet.data(), nullptr, 20, 1), QL_RTPFEC_BAD_HANDLE);
    EXPECT_TRUE(m_log.Contains("QLFECDECODE ERROR QlRtpFecDecoderAddReceivedRtpPacket decoder Handle 32 not valid"));
    // Destroying by a stale handle: the decoder's refusals differ from the encoder's.
    EXPECT_EQ(QlRtpFecDecoderDestruct(stale), QL_RTPFEC_BAD_ARGUMENT);
    std::snprintf(text, sizeof text,
                  "QLFECDECODE ERROR QlRtpFecDecoderDestruct: unique id of FEC decoder with handle %d is not correct",
                  static_cast<int>(stale));
    EXPECT_TRUE(m_log.Contains(text));
    // Both refusals of the destructor return the same code, so only the log tells a stale handle
    // from one out of range.
    EXPECT_EQ(QlRtpFecDecoderDestruct(0x0000FFFFu), QL_RTPFEC_BAD_ARGUMENT);
    EXPECT_TRUE(m_log.Contains("QLFECDECODE ERROR QlRtpFecDecoderDestruct: FEC decoder handle 65535 is not valid"));
}

}  // namespace
}  // namespace Quellin
