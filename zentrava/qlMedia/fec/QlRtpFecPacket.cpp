/*
 * Converts the headers of a FEC part between QlFecFields and their wire bytes. Writer and reader
 * share one layout: 14 fixed bytes, 4 more mask bytes when L is set, then 4 Reed-Solomon bytes
 * when E is set, so a change to one must be made in the other. The writer checks nothing and needs
 * room for the headers at out, while the reader checks the lengths before it reads.
 */
#include "qlMedia/fec/QlRtpFecPacket.h"

#include <cstring>

namespace Quellin {

void QlFecWriteHeaders(const QlFecFields& fields, std::uint8_t* out)
{
    out[0] = static_cast<std::uint8_t>(fields.eBit << 7 | fields.lBit << 6 | (fields.headerRecovery[0] & 0x3F));
    out[1] = fields.headerRecovery[1];
    QlWriteBe16(out + 2, fields.snBase);
    std::memcpy(out + 4, fields.tsRecovery, 4);
    std::memcpy(out + 8, fields.lengthRecovery, 2);
    QlWriteBe16(out + 10, fields.protectionLength);
    QlWriteBe16(out + 12, fields.mask);
    std::size_t at = 14;
    if (fields.lBit != 0) {
        // The low half goes first: mask bit 20 is maskHigh bit 4, which is 0x0010 in the group at
        // out + 14.
        QlWriteBe16(out + 14, static_cast<std::uint16_t>(fields.maskHigh));
        QlWriteBe16(out + 16, static_cast<std::uint16_t>(fields.maskHigh >> 16));
        at = 18;
    }
    if (fields.eBit != 0) {
        out[at] = fields.rsFecCount;
        out[at + 1] = 1;
        out[at + 2] = fields.headerRecovery[0];
        out[at + 3] = fields.rsIndex;
    }
}

bool QlFecReadHeaders(const std::uint8_t* part, std::size_t length, QlFecFields* fields)
{
    if (part == nullptr || length < QlFecPayloadStart(0, 0)) {
        return false;
    }
    // Filled locally and copied out only at the end, so a rejected part leaves *fields untouched.
    QlFecFields read{};
    read.eBit = static_cast<std::uint8_t>(part[0] >> 7);
    read.lBit = static_cast<std::uint8_t>((part[0] >> 6) & 1u);
    const std::size_t start = QlFecPayloadStart(read.lBit, read.eBit);
    // The first check covers 14 bytes; with both L and E set the headers take 22.
    if (length < start) {
        return false;
    }
    read.headerRecovery[0] = static_cast<std::uint8_t>(part[0] & 0x3F);
    read.headerRecovery[1] = part[1];
    read.snBase = QlReadBe16(part + 2);
    std::memcpy(read.tsRecovery, part + 4, 4);
    std::memcpy(read.lengthRecovery, part + 8, 2);
    read.protectionLength = QlReadBe16(part + 10);
    read.mask = QlReadBe16(part + 12);
    std::size_t at = 14;
    if (read.lBit != 0) {
        read.maskHigh = static_cast<std::uint32_t>(QlReadBe16(part + 14)) |
                        static_cast<std::uint32_t>(QlReadBe16(part + 16)) << 16;
        at = 18;
    }
    read.rsFecCount = 1;
    if (read.eBit != 0) {
        read.rsFecCount = part[at];
        read.headerRecovery[0] = part[at + 2];
        read.rsIndex = part[at + 3];
    }
    // The protection length names the FEC part: never more than arrived, never less than its
    // headers.
    if (read.protectionLength < start || read.protectionLength > length) {
        return false;
    }
    *fields = read;
    return true;
}

}  // namespace Quellin
