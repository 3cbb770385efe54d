// fuzz-lib: zentrava_static
// The FEC decoder engine fed a script of received media packets, FEC packets and restore
// requests: it reads nothing past a packet, keeps no packet twice and hands every one back.
//
// Script: records of [kind][sequence number, 2 bytes][length, 2 bytes][bytes]; kind % 3 is 0 for a
// media packet, 1 for the FEC part of a FEC packet, 2 for a restore request (length = capacity).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "qlMedia/core/QlCore.h"
#include "qlMedia/fec/QlRtpFecDecoder.h"

using namespace Quellin;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Packets the engine holds: each exactly as long as it is, freed when handed back.
std::set<std::uint8_t*> g_held;

int Release(void*, std::uint32_t count, std::uint8_t**, QlRtpFecPacketAppHandle* handles)
{
    for (std::uint32_t n = 0; n < count; ++n) {
        auto* packet = static_cast<std::uint8_t*>(handles[n]);
        Check(g_held.erase(packet) == 1);  // handed back once
        std::free(packet);
    }
    return 0;
}

std::uint8_t* Copy(const std::uint8_t* bytes, std::size_t length)
{
    auto* packet = static_cast<std::uint8_t*>(std::malloc(length == 0 ? 1 : length));
    std::memcpy(packet, bytes, length);
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        QlCBaseInit();
        // Small tables, so that entries are reused and blocks released often.
        const QlRtpFecEngineConfig config{1, 16, 8, 0, nullptr};
        return QlRtpFecDecoderEngineAlloc(&config) == 0;
    }();
    Check(ready);
    const QlRtpFecCoderConfig coder{0, 1, &Release, &Release, nullptr};
    const std::int64_t handle = QlRtpFecDecoderConstruct(&coder, nullptr);
    Check(handle >= 0);
    std::size_t at = 0;
    while (size - at >= 5) {
        const unsigned kind = data[at] % 3;
        const auto sequence = static_cast<std::uint16_t>(data[at + 1] << 8 | data[at + 2]);
        std::size_t length = static_cast<std::size_t>(data[at + 3] << 8 | data[at + 4]);
        at += 5;
        if (kind == 2) {
            std::vector<std::uint8_t> room(length == 0 ? 1 : length);
            auto* buffer = static_cast<std::uint8_t*>(std::malloc(room.size()));
            g_held.insert(buffer);
            std::uint16_t restoredLength = 0;
            std::uint32_t status = 0;
            std::uint32_t restored = 0;
            const int result = QlRtpFecDecoderRestorePacket(static_cast<std::uint32_t>(handle), sequence, buffer,
                                                            static_cast<std::uint16_t>(length), buffer,
                                                            &restoredLength, &status, &restored);
            if (QlRtpFecCallerKeepsPacket(result)) {
                g_held.erase(buffer);
                std::free(buffer);
            }
            if (result == 0 && restored == 1) {
                Check(restoredLength <= length);
            }
            continue;
        }
        length = length < size - at ? length : size - at;
        std::uint8_t* packet = Copy(data + at, length);
        g_held.insert(packet);  // lent: the engine keeps it or hands it back
        at += length;
        int result = 0;
        if (kind == 0) {
            result = QlRtpFecDecoderAddReceivedRtpPacket(static_cast<std::uint32_t>(handle), packet, packet,
                                                         static_cast<std::uint32_t>(length), sequence);
        } else {
            std::uint32_t reedSolomon = 0;
            std::uint8_t fecPackets = 0;
            result = QlRtpFecDecoderAddReceivedFecPacket(static_cast<std::uint32_t>(handle), sequence, packet, packet,
                                                         static_cast<std::uint32_t>(length), &reedSolomon,
                                                         &fecPackets, 0x5EED5EEDu);
        }
        if (QlRtpFecCallerKeepsPacket(result)) {
            g_held.erase(packet);
            std::free(packet);
        }
    }
    Check(QlRtpFecDecoderDestruct(static_cast<std::uint32_t>(handle)) == 0);
    Check(g_held.empty());
    return 0;
}
