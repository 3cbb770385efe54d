// Test helpers for the encoder: pictures made in code, a packet sink that keeps copies, the
// Annex B stream rebuilt from RTP packets, and ffmpeg as the decoding oracle.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideo.h"

namespace Quellin::test {

// A picture of the caller's side: planes of its own in one of the encoder's formats.
class CTestFrame : public TReferenceCounted<qlVideo::IVideoFrame> {
public:
    struct Plane {
        std::vector<unsigned char> bytes;
        unsigned width;  // samples (pixels for luma and packed formats)
        unsigned height;
        unsigned pitch;
    };

    CTestFrame(qlVideo::qlVideoFormat format, std::vector<Plane> planes, std::uint32_t timestamp,
               std::atomic<int>* destroyed = nullptr)
        : m_format(format), m_planes(std::move(planes)), m_timestamp(timestamp), m_pDestroyed(destroyed)
    {
    }
    ~CTestFrame() override
    {
        if (m_pDestroyed != nullptr) {
            ++*m_pDestroyed;
        }
    }

    qlVideo::qlVideoFormat getFormat() const override { return m_format; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    unsigned getNumberOfPlanes() const override { return static_cast<unsigned>(m_planes.size()); }
    unsigned char* getPlane(unsigned plane) const override
    {
        return plane < m_planes.size() ? const_cast<unsigned char*>(m_planes[plane].bytes.data()) : nullptr;
    }
    unsigned getPlaneHeight(unsigned plane) const override { return plane < m_planes.size() ? m_planes[plane].height : 0; }
    unsigned getPlaneWidth(unsigned plane) const override { return plane < m_planes.size() ? m_planes[plane].width : 0; }
    unsigned getPlanePitch(unsigned plane) const override { return plane < m_planes.size() ? m_planes[plane].pitch : 0; }
    unsigned getPlaneSize(unsigned plane) const override { return getPlanePitch(plane) * getPlaneHeight(plane); }
    std::uint32_t getProcessingTime() const override { return 0; }
    void setProcessingTime(std::uint32_t) override {}

    Plane& plane(unsigned index) { return m_planes[index]; }

private:
    qlVideo::qlVideoFormat m_format;
    std::vector<Plane> m_planes;
    std::uint32_t m_timestamp;
    std::atomic<int>* m_pDestroyed;
};

// Luma of picture `index` at (x, y): a gradient with a square that moves two pixels a picture.
inline unsigned char TestLuma(unsigned x, unsigned y, unsigned index)
{
    const unsigned square = (index * 2) % 200;
    if (x >= square && x < square + 48 && y >= 40 && y < 88) {
        return 235;
    }
    return static_cast<unsigned char>(16 + (x + y + index) % 200);
}

// Picture `index` of a test sequence in the format; rows padded by `padding` bytes.
inline CTestFrame* MakeTestFrame(qlVideo::qlVideoFormat format, unsigned width, unsigned height, unsigned index,
                                 std::uint32_t timestamp, std::atomic<int>* destroyed = nullptr, unsigned padding = 0)
{
    auto plane = [](unsigned w, unsigned h, unsigned rowBytes, unsigned pad) {
        return CTestFrame::Plane{std::vector<unsigned char>((rowBytes + pad) * h, 0), w, h, rowBytes + pad};
    };
    std::vector<CTestFrame::Plane> planes;
    switch (format) {
    case qlVideo::qlI420:
    case qlVideo::qlYV12:
        planes = {plane(width, height, width, padding), plane(width / 2, height / 2, width / 2, padding),
                  plane(width / 2, height / 2, width / 2, padding)};
        break;
    case qlVideo::qlNV12:
    case qlVideo::qlNV21:
        planes = {plane(width, height, width, padding), plane(width / 2, height / 2, width, padding)};
        break;
    default:  // packed: 2, 3 or 4 bytes per pixel
        planes = {plane(width, height, width * (format == qlVideo::qlRGB24 ? 3 : format == qlVideo::qlRGB32 ? 4 : 2),
                        padding)};
        break;
    }
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned char luma = TestLuma(x, y, index);
            CTestFrame::Plane& first = planes[0];
            switch (format) {
            case qlVideo::qlUYVY:  // U Y0 V Y1
                first.bytes[y * first.pitch + x * 2 + 1] = luma;
                if (x % 2 == 0) {
                    first.bytes[y * first.pitch + x * 2] = static_cast<unsigned char>(100 + x % 50);
                    first.bytes[y * first.pitch + x * 2 + 2] = static_cast<unsigned char>(150 - y % 50);
                }
                break;
            case qlVideo::qlYUY2:
                first.bytes[y * first.pitch + x * 2] = luma;
                first.bytes[y * first.pitch + x * 2 + 1] = static_cast<unsigned char>(x % 2 == 0 ? 100 : 150);
                break;
            case qlVideo::qlRGB24:
            case qlVideo::qlRGB32: {
                const unsigned bytes = format == qlVideo::qlRGB24 ? 3 : 4;
                for (unsigned c = 0; c < 3; ++c) {
                    first.bytes[y * first.pitch + x * bytes + c] = luma;
                }
                break;
            }
            default:
                first.bytes[y * first.pitch + x] = luma;
                break;
            }
        }
    }
    if (planes.size() > 1) {
        for (unsigned p = 1; p < planes.size(); ++p) {
            CTestFrame::Plane& chroma = planes[p];
            for (unsigned y = 0; y < chroma.height; ++y) {
                for (unsigned x = 0; x < chroma.pitch - padding; ++x) {
                    chroma.bytes[y * chroma.pitch + x] = static_cast<unsigned char>(96 + p * 32 + (x + index) % 16);
                }
            }
        }
    }
    return new CTestFrame(format, std::move(planes), timestamp, destroyed);
}

// A copy of one delivered packet.
struct CollectedPacket {
    std::vector<unsigned char> bytes;
    qlVideo::qlH26xPayloadTypes frameType;
    std::uint32_t timestamp;
    std::size_t headerLength;
    int temporalId;
    bool keyFrame;
};

// A destination that keeps a copy of every packet.
class CPacketCollector : public TReferenceCounted<qlVideo::ICompressedDelivery> {
public:
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        CollectedPacket copy{std::vector<unsigned char>(packet->getBuffer(), packet->getBuffer() + packet->getLength()),
                             packet->getFrameType(), packet->getTimestamp(), packet->getHeaderLength(),
                             packet->getTemporalID(), packet->isKeyFrame()};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(std::move(copy));
        }
        m_changed.notify_all();
        return qlVideo::QL_OK;
    }

    std::vector<CollectedPacket> packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    // Waits up to 10 s for the predicate over the packets; its last value.
    template <class Predicate>
    bool waitFor(Predicate predicate) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return predicate(m_packets); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<CollectedPacket> m_packets;
};

inline std::uint16_t RtpSequence(const CollectedPacket& packet)
{
    return static_cast<std::uint16_t>(packet.bytes[2] << 8 | packet.bytes[3]);
}

inline std::uint32_t RtpWord(const CollectedPacket& packet, std::size_t offset)
{
    return static_cast<std::uint32_t>(packet.bytes[offset]) << 24 | static_cast<std::uint32_t>(packet.bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(packet.bytes[offset + 2]) << 8 | packet.bytes[offset + 3];
}

inline bool RtpMarker(const CollectedPacket& packet)
{
    return (packet.bytes[1] & 0x80) != 0;
}

// The Annex B stream that single NAL unit and FU-A packets carry (payload between the header
// length and endBytes from the end).
inline std::vector<unsigned char> AnnexBFromRtp(const std::vector<CollectedPacket>& packets, std::size_t endBytes = 0)
{
    static const unsigned char kStartCode[] = {0, 0, 0, 1};
    std::vector<unsigned char> stream;
    for (const CollectedPacket& packet : packets) {
        const unsigned char* payload = packet.bytes.data() + packet.headerLength;
        const std::size_t length = packet.bytes.size() - packet.headerLength - endBytes;
        if (length >= 2 && (payload[0] & 0x1F) == 28) {
            if ((payload[1] & 0x80) != 0) {
                stream.insert(stream.end(), std::begin(kStartCode), std::end(kStartCode));
                stream.push_back(static_cast<unsigned char>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
            }
            stream.insert(stream.end(), payload + 2, payload + length);
        } else {
            stream.insert(stream.end(), std::begin(kStartCode), std::end(kStartCode));
            stream.insert(stream.end(), payload, payload + length);
        }
    }
    return stream;
}

// What ffmpeg made of a stream: decoded pictures and its error output.
struct DecodeResult {
    int exitCode = -1;
    int frames = 0;
    std::string errors;
    std::string md5s;  // the framemd5 lines
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs `ffmpeg -v error INPUT_OPTIONS -i FILE -f framemd5` on the bytes written to a file.
inline DecodeResult FfmpegFrameMd5(const std::vector<unsigned char>& input, const std::string& inputOptions)
{
    char pattern[] = "/tmp/zentrava-encoder-XXXXXX";
    const int descriptor = mkstemp(pattern);
    DecodeResult result;
    if (descriptor < 0) {
        return result;
    }
    const std::string base = pattern;
    const ssize_t written = write(descriptor, input.data(), input.size());
    close(descriptor);
    if (written != static_cast<ssize_t>(input.size())) {
        std::remove(base.c_str());
        return result;
    }
    const std::string command = "ffmpeg -nostdin -v error " + inputOptions + " -i " + base + " -f framemd5 " + base +
                                ".md5 2>" + base + ".err";
    const int status = std::system(command.c_str());
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = ReadFile(base + ".err");
    result.md5s = ReadFile(base + ".md5");
    std::size_t start = 0;
    while (start < result.md5s.size()) {
        std::size_t end = result.md5s.find('\n', start);
        if (end == std::string::npos) {
            end = result.md5s.size();
        }
        if (end > start && result.md5s[start] != '#') {
            ++result.frames;
        }
        start = end + 1;
    }
    std::remove(base.c_str());
    std::remove((base + ".md5").c_str());
    std::remove((base + ".err").c_str());
    return result;
}

// Decodes an H.264 Annex B stream with `ffmpeg -v error -xerror`.
inline DecodeResult DecodeWithFfmpeg(const std::vector<unsigned char>& stream)
{
    return FfmpegFrameMd5(stream, "-xerror -f h264");
}

// ffmpeg's MD5 of each planar I420 picture of width x height laid end to end in `pictures`.
inline DecodeResult RawPictureMd5s(const std::vector<unsigned char>& pictures, unsigned width, unsigned height)
{
    return FfmpegFrameMd5(pictures, "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) + "x" +
                                        std::to_string(height));
}

// `count` pictures of ffmpeg's testsrc2 pattern (30 a second) at the size, planar I420 laid end
// to end; empty when ffmpeg does not make them all.
inline std::vector<unsigned char> FfmpegTestPattern(unsigned width, unsigned height, unsigned count)
{
    const std::size_t size = static_cast<std::size_t>(width) * height * 3 / 2 * count;
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=30 -frames:v " + std::to_string(count) +
                                " -pix_fmt yuv420p -f rawvideo -";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::vector<unsigned char> pictures(size + 1);
    std::size_t read = 0;
    while (read < pictures.size()) {
        const std::size_t got = std::fread(pictures.data() + read, 1, pictures.size() - read, pipe);
        if (got == 0) {
            break;
        }
        read += got;
    }
    const int status = pclose(pipe);
    if (read != size || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    pictures.resize(size);
    return pictures;
}

// Picture `index` of planar I420 pictures of the size laid end to end, as a test frame.
inline CTestFrame* I420TestFrame(const std::vector<unsigned char>& pictures, unsigned width, unsigned height,
                                 std::size_t index, std::uint32_t timestamp)
{
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const unsigned char* picture = pictures.data() + index * (luma * 3 / 2);
    auto plane = [](const unsigned char* bytes, unsigned w, unsigned h) {
        return CTestFrame::Plane{std::vector<unsigned char>(bytes, bytes + static_cast<std::size_t>(w) * h), w, h, w};
    };
    return new CTestFrame(qlVideo::qlI420,
                          {plane(picture, width, height), plane(picture + luma, width / 2, height / 2),
                           plane(picture + luma + luma / 4, width / 2, height / 2)},
                          timestamp);
}

// The MD5 column of framemd5 lines, one entry a picture.
inline std::vector<std::string> Md5Column(const std::string& lines)
{
    std::vector<std::string> md5s;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) {
            end = lines.size();
        }
        const std::string line = lines.substr(start, end - start);
        const std::size_t comma = line.rfind(',');
        if (!line.empty() && line[0] != '#' && comma != std::string::npos) {
            md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
        }
        start = end + 1;
    }
    return md5s;
}

}  // namespace Quellin::test
