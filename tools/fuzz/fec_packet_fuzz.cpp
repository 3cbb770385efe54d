// fuzz-lib: zentrava_static
// FEC parts as the decoder engine receives them: a part the reader accepts names a payload within
// its bytes, and writing its fields back gives a part that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qlMedia/fec/QlRtpFecPacket.h"

using namespace Quellin;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);  // exact size: a read past it is caught
    QlFecFields fields{};
    if (!QlFecReadHeaders(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &fields)) {
        return 0;
    }
    const std::size_t start = QlFecPayloadStart(fields.lBit, fields.eBit);
    Check(start <= fields.protectionLength);
    Check(fields.protectionLength <= size);
    unsigned sum = 0;
    for (std::size_t i = start; i < fields.protectionLength; ++i) {
        sum += bytes[i];
    }
    // Round trip through the writer.
    std::vector<std::uint8_t> written(start);
    QlFecWriteHeaders(fields, written.data());
    written.insert(written.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   bytes.begin() + fields.protectionLength);
    QlFecFields again{};
    Check(QlFecReadHeaders(written.data(), written.size(), &again));
    Check(again.eBit == fields.eBit && again.lBit == fields.lBit && again.snBase == fields.snBase);
    Check(again.mask == fields.mask && again.protectionLength == fields.protectionLength);
    Check(std::memcmp(again.tsRecovery, fields.tsRecovery, 4) == 0);
    Check(again.headerRecovery[1] == fields.headerRecovery[1]);
    return static_cast<int>(sum & 0);
}
