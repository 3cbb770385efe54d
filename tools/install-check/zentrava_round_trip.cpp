// A host of the installed Zentrava: encodes a few generated pictures into RTP packets through the
// public header alone, decodes the packets and checks that every picture comes back, whole and
// close to its source. Prints one line and exits 0, or says what went wrong and exits 1.
#include <qlVideo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Both sizes are even, so the halved chroma planes come out exact: 176 by 144 luma goes with two
// planes of 88 by 72.
constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;
constexpr unsigned kPictures = 10;
constexpr unsigned kTicksPerPicture = 3000;  // 30 pictures a second of the 90 kHz clock
constexpr double kLowestPsnr = 30.0;         // dB

// Picture `index` as I420: a gradient with a square that moves, chroma drifting.
std::vector<unsigned char> MakePicture(unsigned index)
{
    // One buffer holds the three planes back to back: 25344 luma bytes, then 6336 for each chroma
    // plane, 38016 in all.
    std::vector<unsigned char> bytes(kWidth * kHeight * 3 / 2);
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            // The square is 48 pixels wide and high and moves 4 pixels right per picture. In
            // picture 9 it covers columns 36 to 83, still inside the 176, so with ten pictures it
            // is never cut off.
            const bool square = x >= index * 4 && x < index * 4 + 48 && y >= 40 && y < 88;
            // The gradient stays within 16 to 215, so the square at 235 stands out everywhere.
            // Since x + y reaches 318, the modulo also puts a sharp step into the gradient.
            bytes[y * kWidth + x] = static_cast<unsigned char>(square ? 235 : 16 + (x + y + index) % 200);
        }
    }
    // The index runs on through both chroma planes, so one loop fills them, with values from 96 to
    // 127.
    for (unsigned i = kWidth * kHeight; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(96 + (i + index) % 32);
    }
    return bytes;
}

// One picture of the caller's, lent to the encoder; it lives on the caller's stack.
class Picture : public qlVideo::IVideoFrame {
public:
    Picture(std::vector<unsigned char>& bytes, std::uint32_t timestamp) : m_bytes(bytes), m_timestamp(timestamp) {}

    // The counts are constants and a release deletes nothing: the object's lifetime is its scope
    // in main, whatever references are taken.
    std::int32_t AddRef() override { return 2; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlVideoFormat getFormat() const override { return qlVideo::qlI420; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    unsigned getNumberOfPlanes() const override { return 3; }
    unsigned char* getPlane(unsigned plane) const override
    {
        const unsigned luma = kWidth * kHeight;
        // The planes start at offsets 0, 25344 and 31680, matching the layout MakePicture writes.
        return plane == 0 ? m_bytes.data() : plane == 1 ? m_bytes.data() + luma : m_bytes.data() + luma + luma / 4;
    }
    unsigned getPlaneHeight(unsigned plane) const override { return plane == 0 ? kHeight : kHeight / 2; }
    unsigned getPlaneWidth(unsigned plane) const override { return plane == 0 ? kWidth : kWidth / 2; }
    // Rows are packed without padding, so the pitch is the width and the three plane sizes add up
    // to the buffer's size.
    unsigned getPlanePitch(unsigned plane) const override { return getPlaneWidth(plane); }
    unsigned getPlaneSize(unsigned plane) const override { return getPlanePitch(plane) * getPlaneHeight(plane); }
    std::uint32_t getProcessingTime() const override { return 0; }
    void setProcessingTime(std::uint32_t) override {}

private:
    std::vector<unsigned char>& m_bytes;
    std::uint32_t m_timestamp;
};

// Keeps a copy of every RTP packet the encoder delivers.
class PacketStore : public qlVideo::ICompressedDelivery {
public:
    std::int32_t AddRef() override { return 2; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        // The bytes are copied because main reads them only after the encoder has been released.
        packets.emplace_back(packet->getBuffer(), packet->getBuffer() + packet->getLength());
        return qlVideo::QL_OK;
    }

    std::vector<std::vector<unsigned char>> packets;
};

// Counts the decoded pictures and the ones of the wrong shape or too far from their source.
class PictureCheck : public qlVideo::IVideoDelivery {
public:
    std::int32_t AddRef() override { return 2; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override
    {
        ++pictures;
        // A picture of another shape is counted and left here, since the loops below read kWidth
        // by kHeight pixels.
        if (frame->getFormat() != qlVideo::qlI420 || frame->getPlaneWidth(0) != kWidth ||
            frame->getPlaneHeight(0) != kHeight) {
            ++wrong;
            return qlVideo::QL_OK;
        }
        // The timestamp tells which source to compare with: main stamps picture 2 with 6000, and
        // 6000 / 3000 gives 2 again. This relies on the timestamp coming through encoding and
        // decoding unchanged.
        const std::vector<unsigned char> source = MakePicture(frame->getTimestamp() / kTicksPerPicture);
        double squaredErrors = 0;
        for (unsigned y = 0; y < kHeight; ++y) {
            // Rows are found by the frame's own pitch, which may be larger than its width.
            const unsigned char* line = frame->getPlane(0) + y * frame->getPlanePitch(0);
            for (unsigned x = 0; x < kWidth; ++x) {
                const double difference = static_cast<double>(line[x]) - source[y * kWidth + x];
                squaredErrors += difference * difference;
            }
        }
        // An exact match would divide by zero, so it gets a fixed 99. Otherwise this is the luma
        // PSNR: a mean squared error of about 65 gives 30 dB, the lowest accepted.
        const double psnr = squaredErrors == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / squaredErrors);
        wrong += psnr < kLowestPsnr ? 1 : 0;
        return qlVideo::QL_OK;
    }

    unsigned pictures = 0;
    unsigned wrong = 0;
};

}  // namespace

int main()
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    getQlCodecVersion(&major, &minor, &build);

    PacketStore store;
    // 96 is the first of RTP's dynamic payload types.
    qlVideo::qlH26xEncoder* encoder =
        createQlEncoder(qlVideo::qlH264, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync);
    if (encoder == nullptr) {
        std::fprintf(stderr, "no encoder\n");
        return 1;
    }
    encoder->setSize(kWidth, kHeight);
    encoder->setDestination(&store);
    if (encoder->start() != qlVideo::QL_OK) {
        std::fprintf(stderr, "the encoder does not start\n");
        encoder->Release();
        return 1;
    }
    for (unsigned i = 0; i < kPictures; ++i) {
        // The picture refers to these bytes without owning them, so they are declared first and
        // outlive it; both are gone when the round ends.
        std::vector<unsigned char> bytes = MakePicture(i);
        Picture picture(bytes, i * kTicksPerPicture);
        encoder->encodeFrame(&picture);
    }
    encoder->stop();
    encoder->Release();

    PictureCheck check;
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    if (decoder == nullptr) {
        std::fprintf(stderr, "no decoder\n");
        return 1;
    }
    decoder->setDestination(&check);
    decoder->start();
    unsigned failures = 0;
    for (const std::vector<unsigned char>& packet : store.packets) {
        // Only QL_ERR_DECODE counts as a failed packet. A picture lost under another status still
        // shows in the count of decoded pictures.
        failures += decoder->decodePacket(packet.data(), packet.size()) == qlVideo::QL_ERR_DECODE ? 1 : 0;
    }
    decoder->stop();
    decoder->Release();

    // The picture count is compared as well because a missing picture never reaches the check:
    // nine good pictures would leave wrong at 0.
    if (check.pictures != kPictures || check.wrong != 0 || failures != 0) {
        std::fprintf(stderr, "%u pictures encoded into %zu packets, %u decoded (%u wrong), %u failed packets\n",
                     kPictures, store.packets.size(), check.pictures, check.wrong, failures);
        return 1;
    }
    std::printf("zentrava %u.%u.%u: %u pictures encoded into %zu RTP packets and decoded\n", major, minor, build,
                kPictures, store.packets.size());
    return 0;
}
