// zentrava-cli fec: puts RTP forward error correction on an RFC 4571-framed RTP stream, loses
// packets at random (media and FEC alike), restores what the FEC decoder can and writes the
// media packets that remain, framed the same way. Prints how many packets were sent, lost and
// restored, and how many media packets are still missing.
//
// The FEC encoder numbers its FEC packets in the media stream's own sequence space, moving the
// media packets up by one number per FEC packet. The output is the media stream alone, so each
// media packet is written with the number it had in the input: a gap in the output is a media
// packet that is still missing, never the place of a FEC packet.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Command.h"
#include "PictureFiles.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

constexpr std::size_t kRtpHeader = 12;

std::uint16_t SequenceNumber(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
}

// One packet of the stream; a media packet remembers the number it had in the input.
class Packet : public qlVideo::ICompressedVideo {
public:
    Packet(const std::uint8_t* bytes, std::size_t length)
        : m_bytes(bytes, bytes + length), m_inputSequenceNumber(SequenceNumber(bytes))
    {
    }

    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override
    {
        const std::int32_t count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    qlVideo::qlH26xPayloadTypes getFrameType() const override
    {
        return static_cast<qlVideo::qlH26xPayloadTypes>(m_bytes[1] & 0x7F);
    }
    unsigned char* getBuffer() override { return m_bytes.data(); }
    std::size_t getLength() const override { return m_bytes.size(); }
    std::uint32_t getTimestamp() const override
    {
        return static_cast<std::uint32_t>(m_bytes[4]) << 24 | static_cast<std::uint32_t>(m_bytes[5]) << 16 |
               static_cast<std::uint32_t>(m_bytes[6]) << 8 | m_bytes[7];
    }
    std::size_t getHeaderLength() const override { return kRtpHeader + 4u * (m_bytes[0] & 0x0Fu); }
    int getTemporalID() const override { return 0; }
    std::uint32_t getProcessingTime() const override { return 0; }
    std::uint32_t getQualityID() const override { return 0; }
    std::uint32_t getDependencyID() const override { return 0; }
    std::uint32_t getArrivalTimestamp() const override { return 0; }
    bool isKeyFrame() const override { return false; }
    std::uint16_t inputSequenceNumber() const { return m_inputSequenceNumber; }

private:
    ~Packet() override = default;

    std::vector<std::uint8_t> m_bytes;
    std::uint16_t m_inputSequenceNumber;
    std::atomic<std::int32_t> m_count{1};
};

struct Counts {
    unsigned media = 0;
    unsigned fec = 0;
    unsigned lostMedia = 0;
    unsigned lostFec = 0;
    unsigned restored = 0;
    unsigned written = 0;
    // Media packets sent and not yet written: their input number by their number on the channel.
    std::unordered_map<std::uint16_t, std::uint16_t> inputNumbers;
};

// The decoder's destination: writes the media packets it is handed, with their input numbers,
// behind their RFC 4571 length.
class Writer : public qlVideo::IFecDelivery {
public:
    Writer(std::FILE* file, std::uint8_t mediaPayloadType, Counts* counts)
        : m_file(file), m_mediaPayloadType(mediaPayloadType), m_pCounts(counts)
    {
    }
    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override { return --m_count; }  // lives on the command's stack
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo** packets, std::size_t count) override
    {
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t length = packets[n]->getLength();
            const unsigned char* bytes = packets[n]->getBuffer();
            if (length < kRtpHeader || (bytes[1] & 0x7F) != m_mediaPayloadType) {
                continue;
            }
            const auto sent = m_pCounts->inputNumbers.find(SequenceNumber(bytes));
            if (sent == m_pCounts->inputNumbers.end()) {
                continue;  // written already
            }
            std::vector<unsigned char> packet(bytes, bytes + length);
            packet[2] = static_cast<unsigned char>(sent->second >> 8);
            packet[3] = static_cast<unsigned char>(sent->second);
            m_pCounts->inputNumbers.erase(sent);
            const unsigned char prefix[2] = {static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length)};
            if (std::fwrite(prefix, 1, 2, m_file) != 2 || std::fwrite(packet.data(), 1, length, m_file) != length) {
                m_failed = true;
            }
            ++m_pCounts->written;
        }
        return qlVideo::QL_OK;
    }
    bool failed() const { return m_failed; }

private:
    std::atomic<std::int32_t> m_count{1};
    std::FILE* m_file;
    std::uint8_t m_mediaPayloadType;
    Counts* m_pCounts;
    bool m_failed = false;
};

// The encoder's destination: the channel. Each packet of a batch is lost with the given
// probability; the rest reach the decoder as one batch.
class Channel : public qlVideo::IFecDelivery {
public:
    Channel(qlVideo::qlFecDecoder* decoder, std::uint8_t mediaPayloadType, double loss, unsigned seed, Counts* counts)
        : m_pDecoder(decoder), m_mediaPayloadType(mediaPayloadType), m_loss(loss), m_random(seed), m_pCounts(counts)
    {
    }
    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override { return --m_count; }  // lives on the command's stack
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo** packets, std::size_t count) override
    {
        std::vector<qlVideo::ICompressedVideo*> arrived;
        for (std::size_t n = 0; n < count; ++n) {
            const bool media = (packets[n]->getBuffer()[1] & 0x7F) == m_mediaPayloadType;
            (media ? m_pCounts->media : m_pCounts->fec) += 1;
            // The encoder hands on the command's own media packets, renumbered in place.
            if (const auto* input = dynamic_cast<const Packet*>(packets[n]); media && input != nullptr) {
                m_pCounts->inputNumbers[SequenceNumber(packets[n]->getBuffer())] = input->inputSequenceNumber();
            }
            if (m_chance(m_random) < m_loss) {
                (media ? m_pCounts->lostMedia : m_pCounts->lostFec) += 1;
                continue;
            }
            arrived.push_back(new Packet(packets[n]->getBuffer(), packets[n]->getLength()));
        }
        const qlVideo::qlStatus result = m_pDecoder->handleCompressedVideo(arrived.data(), arrived.size());
        for (qlVideo::ICompressedVideo* packet : arrived) {
            packet->Release();
        }
        return result;
    }

private:
    std::atomic<std::int32_t> m_count{1};
    qlVideo::qlFecDecoder* m_pDecoder;
    std::uint8_t m_mediaPayloadType;
    double m_loss;
    std::mt19937 m_random;
    std::uniform_real_distribution<double> m_chance{0.0, 1.0};
    Counts* m_pCounts;
};

class RestoreCounter : public qlVideo::IFecDecoderEventListener {
public:
    explicit RestoreCounter(Counts* counts) : m_pCounts(counts) {}
    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override { return --m_count; }  // lives on the command's stack
    qlVideo::qlStatus onPacketsRestored(std::size_t count) override
    {
        m_pCounts->restored += static_cast<unsigned>(count);
        return qlVideo::QL_OK;
    }

private:
    std::atomic<std::int32_t> m_count{1};
    Counts* m_pCounts;
};

bool ParsePercent(const char* text, double* value)
{
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(parsed >= 0.0 && parsed <= 100.0)) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseSeed(const char* text, unsigned* value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > 0xFFFFFFFFul) {
        return false;
    }
    *value = static_cast<unsigned>(parsed);
    return true;
}

// The packets of an RFC 4571-framed file; false (with a message) when it is not one.
bool SplitPackets(const std::vector<std::uint8_t>& file, std::vector<std::pair<std::size_t, std::size_t>>* packets)
{
    std::size_t position = 0;
    while (position < file.size()) {
        if (file.size() - position < 2) {
            std::fprintf(stderr, "zentrava-cli fec: truncated length at byte %zu\n", position);
            return false;
        }
        const std::size_t length = static_cast<std::size_t>(file[position] << 8 | file[position + 1]);
        if (length > file.size() - position - 2) {
            std::fprintf(stderr, "zentrava-cli fec: truncated packet at byte %zu\n", position);
            return false;
        }
        if (length < kRtpHeader || (file[position + 2] >> 6) != 2) {
            std::fprintf(stderr, "zentrava-cli fec: the packet at byte %zu is not an RTP packet\n", position);
            return false;
        }
        packets->emplace_back(position + 2, length);
        position += 2 + length;
    }
    if (packets->empty()) {
        std::fprintf(stderr, "zentrava-cli fec: no packets in the input\n");
        return false;
    }
    return true;
}

int RunFec(int argc, char** argv)
{
    std::uint32_t mode = 0;
    double loss = -1;
    unsigned seed = 0;
    bool haveSeed = false;
    std::vector<std::string> files;  // IN.rtp OUT.rtp
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string option = arguments.Take();
        std::string value;
        if (option != "--scheme" && option != "--loss" && option != "--seed") {
            if (!arguments.Keep(option, files, 2)) {
                break;
            }
        } else if (!arguments.Value(option, value)) {
            break;
        } else if (option == "--scheme" && (value == "xor" || value == "rs")) {
            mode = value == "xor" ? 1 : 2;
        } else if (option == "--loss" && ParsePercent(value.c_str(), &loss)) {
        } else if (option == "--seed" && ParseSeed(value.c_str(), &seed)) {
            haveSeed = true;
        } else {
            arguments.Refuse(option + (option == "--scheme" ? " takes xor or rs"
                                       : option == "--loss" ? " takes a percentage from 0 to 100"
                                                            : " takes a whole number from 0 to 4294967295") +
                             ", not \"" + value + "\"");
            break;
        }
    }
    if (files.size() != 2) {
        arguments.Refuse("takes IN.rtp and OUT.rtp; " + std::to_string(files.size()) + " given");
    } else if (mode == 0 || loss < 0 || !haveSeed) {
        arguments.Refuse(mode == 0 ? "--scheme is missing" : loss < 0 ? "--loss is missing" : "--seed is missing");
    }
    if (!arguments.Reason().empty()) {
        return UsageError("fec", arguments.Reason());
    }
    const char* const in = files[0].c_str();
    const char* const out = files[1].c_str();
    std::vector<std::uint8_t> input;
    if (!ReadWholeFile("fec", in, &input)) {
        return 1;
    }
    std::vector<std::pair<std::size_t, std::size_t>> packets;
    if (!SplitPackets(input, &packets)) {
        return 1;
    }
    std::FILE* output = std::fopen(out, "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "zentrava-cli fec: cannot create %s: %s\n", out, std::strerror(errno));
        return 1;
    }

    const std::uint8_t mediaPayloadType = input[packets[0].first + 1] & 0x7F;
    const std::uint8_t fecPayloadType = mediaPayloadType == 120 ? 121 : 120;
    Counts counts;
    qlVideo::qlFecDecodeParam decodeParam{mediaPayloadType, fecPayloadType, mode};
    qlVideo::qlFecDecoder* decoder = createQlFecDecoder(&decodeParam);
    // Every packet is protected: no layer limits.
    qlVideo::qlFecEncodeParam encodeParam{mediaPayloadType, fecPayloadType, mode, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                          0xFFFFFFFFu, 0, 0, 12};
    qlVideo::qlFecEncoder* encoder = createQlFecEncoder(&encodeParam);
    if (decoder == nullptr || encoder == nullptr) {
        std::fprintf(stderr, "zentrava-cli fec: cannot create the FEC objects\n");
        std::fclose(output);
        return 1;
    }
    Writer writer(output, mediaPayloadType, &counts);
    Channel channel(decoder, mediaPayloadType, loss / 100.0, seed, &counts);
    RestoreCounter restoreCounter(&counts);
    decoder->setDestination(&writer);
    decoder->setEventListener(&restoreCounter);
    encoder->setDestination(&channel);
    for (const auto& [offset, length] : packets) {
        auto* packet = new Packet(input.data() + offset, length);
        encoder->handleCompressedVideo(packet);
        packet->Release();
    }
    encoder->Release();
    decoder->Release();
    const bool written = !writer.failed() && std::fclose(output) == 0;
    if (!written) {
        std::fprintf(stderr, "zentrava-cli fec: cannot write %s\n", out);
        return 1;
    }
    std::printf("sent %u packets (%u media, %u FEC), lost %u (%u media, %u FEC), restored %u, "
                "media packets written %u, still missing %u\n",
                counts.media + counts.fec, counts.media, counts.fec, counts.lostMedia + counts.lostFec,
                counts.lostMedia, counts.lostFec, counts.restored, counts.written, counts.media - counts.written);
    return 0;
}

const CommandRegistration registration{"fec", "IN.rtp OUT.rtp --scheme xor|rs --loss PERCENT --seed N",
                                       "protect RTP with FEC, lose packets at random and restore them", &RunFec};

}  // namespace

}  // namespace zentrava_cli
