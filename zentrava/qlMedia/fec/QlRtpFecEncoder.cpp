/*
 * Builds forward error correction packets for outgoing RTP media: a block with one FEC packet
 * carries the XOR of its media packets, a block with several carries Reed-Solomon parity. The
 * caller allocates the engine, constructs an encoder, opens a block with its own FEC buffers, adds
 * media packets and then encodes. Adding only records a packet and may lower the block's sequence
 * number base; the coding step reads the lent buffers later. Block operations run under the mutex
 * of the encoder the handle names, while the arrays for handing packets back in bulk are shared by
 * the engine under a mutex of their own.
 */
#include "qlMedia/fec/QlRtpFecEncoder.h"

#include <cstdio>
#include <cstring>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlLogFile.h"
#include "qlMedia/core/QlMemory.h"
#include "qlMedia/core/QlSync.h"
#include "qlMedia/core/RList.h"
#include "qlMedia/core/ResourceArray.h"
#include "qlMedia/fec/QlFecRS.h"
#include "qlMedia/fec/QlRtpFecEngineCommon.h"
#include "qlMedia/fec/QlRtpFecLists.h"
#include "qlMedia/fec/QlRtpFecPacket.h"

namespace Quellin {

namespace {

using fec::AllocateZeroed;
using fec::ListAppend;
using fec::ListCount;
using fec::ListHead;
using fec::ListNext;
using fec::ListValue;
using fec::ReleaseOne;

// One media packet lent to a block. Only the pointer is kept and the coding step reads the bytes
// at encode time, so the packet must stay unchanged until the release callback gives it back.
struct RtpObject {
    std::uint16_t sequenceNumber;
    // Filled in by UpdateFecLevelHeader at encode time. While packets are still being added the
    // base can move down, which would make an offset computed earlier stale.
    std::uint16_t offset;  // from the block's SN base
    std::uint8_t* buffer;
    QlRtpFecPacketAppHandle handle;
    std::uint16_t length;
    // Kept as bytes so that it can be coded as a two-byte column, just like the fields taken from
    // the packet's own header. A 172-byte packet gives 160, stored as 00 A0.
    std::uint8_t payloadLength[2];  // length - 12, big-endian
};

// One FEC buffer lent to a block, with the header fields gathered for it. The parity has a fixed
// place, kQlFecPayloadInBuffer bytes into the buffer; the headers are written last and end right
// where it begins.
struct FecObject {
    std::uint8_t* buffer;
    QlRtpFecPacketAppHandle handle;
    // Counts the whole buffer, so the room for parity is capacity - kQlFecPayloadInBuffer.
    std::uint32_t capacity;
    QlFecFields fields;
};

// What the caller holds as an opaque pointer between create, add and encode. The lists hold
// pointers only; the objects themselves live in the encoder's tables and are freed separately.
struct Block {
    RLIST_Handle rtpList;
    RLIST_Handle fecList;
    // Starts as the number of buffers lent and drops to the number requested when the block is
    // encoded.
    std::uint8_t numFec;
    std::uint16_t numRtp;
    std::uint16_t snBase;
    // Needed because 0 is a valid sequence number and so cannot stand for a base that is not set
    // yet.
    std::uint32_t snBaseSet;
};

// One encoder. Its tables are sized once in FecEncoderAlloc and shared by all its open blocks, so
// whether a block can take another packet also depends on what the other blocks still hold.
struct EncoderObject {
    fec::CoderObject coder;  // mode: onTheFlyXor
    RLIST_PoolHandle fecListPool;
    RLIST_PoolHandle rtpListPool;
    RA_Handle blockTable;
    RA_Handle fecTable;
    RA_Handle rtpTable;
    // Held around the Reed-Solomon coding and around calls of an external coder. It is taken while
    // coder.mutex is already held, so code that takes both must keep that order.
    QlMutex rsMutex;
    // Reed-Solomon argument arrays.
    const std::uint8_t* rtpSymbols[kQlFecMaxMediaPerBlock];
    std::uint32_t rtpLengths[kQlFecMaxMediaPerBlock];
    QlRtpFecPacketAppHandle rtpHandles[kQlFecMaxMediaPerBlock];
    std::uint8_t* fecSymbols[kQlFecMaxFecPerBlock];
    std::uint32_t fecLengths[kQlFecMaxFecPerBlock];
    QlRtpFecPacketAppHandle fecHandles[kQlFecMaxFecPerBlock];
};

struct Engine : fec::EngineBase {
    EncoderObject* objects;
};

Engine* g_engine = nullptr;

// Null while there is no engine, so messages logged before g_engine is set carry no source.
QlLogSource* Log()
{
    return g_engine != nullptr ? &g_engine->log.source : nullptr;
}

// The object a handle names, with its mutex held; null (the mutex not held) and *result set
// when the handle is refused.
EncoderObject* LockObject(std::uint32_t handle, int* result)
{
    return fec::LockCoder(g_engine, g_engine != nullptr ? g_engine->objects : nullptr, handle, nullptr, result);
}

// Looks the pointer up in this encoder's own block table, so that a block made by another encoder
// is refused before anything is read through it.
bool BlockIsOurs(EncoderObject* object, void* block)
{
    return block != nullptr && RA_GetByPointer(object->blockTable, block) >= 0;
}

// The checks the block operations open with: a missing argument (-3) where the handle's index is
// in range, then the handle, then with checkBlock whether the block is the object's (-12). The
// object with its mutex held, or null with *result.
EncoderObject* LockForBlock(std::uint32_t handle, bool argumentsGiven, void* block, bool checkBlock, int* result)
{
    // Reads engine fields only, so it can come before the lock. When the index is out of range
    // this test is passed over and the handle's refusal is reported, even if an argument is
    // missing too.
    if (g_engine != nullptr && (handle & 0xFFFFu) < g_engine->maxObjects && !argumentsGiven) {
        *result = QL_RTPFEC_BAD_ARGUMENT;
        return nullptr;
    }
    EncoderObject* object = LockObject(handle, result);
    if (object != nullptr && checkBlock && !BlockIsOurs(object, block)) {
        // The caller gets null and has no object to unlock, so the mutex has to be given up here.
        QlMutexUnlock(&object->coder.mutex, nullptr);
        *result = QL_RTPFEC_BAD_HANDLE;
        return nullptr;
    }
    return object;
}

// Frees a block's lists and the block; its FEC and media objects must be gone already.
void FreeBlock(EncoderObject* object, Block* block)
{
    // The lists go first, because their handles are stored in the block that is freed last.
    RLIST_ListDestruct(object->fecListPool, block->fecList);
    RLIST_ListDestruct(object->rtpListPool, block->rtpList);
    RA_DeAlloc(object->blockTable, block);
}

// Gathers the buffers of the first limit objects of a list into the release arrays, frees the
// objects from table and hands the buffers back in one call.
template <class Item>
void ReleaseList(EncoderObject* object, RLIST_PoolHandle pool, RLIST_Handle list, std::uint32_t limit, RA_Handle table,
                 QlRtpFecReleaseCB callback, std::uint8_t** buffers, QlRtpFecPacketAppHandle* handles,
                 const char* nullItemText)
{
    // Besides ending the walk, limit bounds how many entries are written to buffers and handles,
    // which hold one entry per object.
    std::uint32_t count = 0;
    for (void* record = ListHead(pool, list); record != nullptr && count < limit;
         record = ListNext(pool, list, record)) {
        auto* item = ListValue<Item>(record);
        if (item == nullptr) {
            QL_LOG_ERROR(Log(), "%s", nullItemText);
            break;
        }
        buffers[count] = item->buffer;
        handles[count] = item->handle;
        ++count;
        // Frees the object but not the list record, so ListNext can still step on from it. The
        // records go when FreeBlock destructs the list.
        RA_DeAlloc(table, item);
    }
    // One call covers the whole list. It runs with both the encoder's mutex and the engine's
    // release mutex held, so a slow callback also delays other encoders that want to release a
    // block.
    if (count > 0 && callback != nullptr) {
        callback(object->coder.applicationContext, count, buffers, handles);
    }
}

// Hands every FEC buffer and media packet of the block back, frees their objects and the block.
void FecEncoderReleaseFecBlock(EncoderObject* object, Block* block)
{
    // The release arrays belong to the engine and serve all its encoders, so the mutex covers the
    // filling and the callbacks of both lists. It is taken inside the encoder's mutex; the
    // opposite order elsewhere could deadlock.
    QlMutexLock(&g_engine->releaseMutex, nullptr);
    QL_LOG_DEBUG(Log(), "QlRtpFecEncodeFecPacket: encoding for fecEncoderBlock=%p is done. releasing packets",
                 static_cast<void*>(block));
    ReleaseList<FecObject>(object, object->fecListPool, block->fecList, block->numFec, object->fecTable,
                           object->coder.releaseFecPackets, g_engine->releaseFec, g_engine->releaseFecHandles,
                           "FecEncoderReleaseFecBlock: NULL item in FEC list");
    ReleaseList<RtpObject>(object, object->rtpListPool, block->rtpList, block->numRtp, object->rtpTable,
                           object->coder.releaseRtpPackets, g_engine->releaseRtp, g_engine->releaseRtpHandles,
                           "FecEncoderReleaseFecBlock: NULL item in RTP list");
    FreeBlock(object, block);
    QlMutexUnlock(&g_engine->releaseMutex, nullptr);
}

// The mask bit, protection length and Reed-Solomon fields that one media packet gives each FEC
// object of the block.
int UpdateFecLevelHeader(EncoderObject* object, Block* block, RtpObject* rtp)
{
    // The 16-bit unsigned difference stays right across the wrap of sequence numbers: base 65534
    // and packet 1 give offset 3.
    const std::uint16_t offset = static_cast<std::uint16_t>(rtp->sequenceNumber - block->snBase);
    rtp->offset = offset;
    std::uint32_t index = 0;
    for (void* record = ListHead(object->fecListPool, block->fecList); record != nullptr;
         record = ListNext(object->fecListPool, block->fecList, record), ++index) {
        FecObject* fecObject = ListValue<FecObject>(record);
        QlFecFields& fields = fecObject->fields;
        // The basic FEC headers take 14 bytes where the media packet has 12 of RTP header, hence
        // the 2: a 172-byte packet with 160 bytes of payload needs 14 + 160 = 174. The largest
        // value in the block wins, because the parity must reach as far as the longest payload.
        const std::uint32_t protection = static_cast<std::uint32_t>(rtp->length) + 2;
        if (protection > fields.protectionLength) {
            fields.protectionLength = static_cast<std::uint16_t>(protection);
        }
        if (offset >= kQlFecMaxMediaPerBlock) {
            return QL_RTPFEC_BAD_ARGUMENT;  // only the first FEC object saw its length
        }
        // Offsets 0 to 15 have their bit in mask and later ones in maskHigh, where offset 20 sets
        // bit 4. Any bit in maskHigh makes the headers 4 bytes longer, which moves their start in
        // the buffer.
        if (offset < 16) {
            fields.mask = static_cast<std::uint16_t>(fields.mask | 1u << offset);
        } else {
            fields.maskHigh |= 1u << (offset - 16);
        }
        // The count is the one requested at encode time, since the block's numFec was lowered
        // before coding. The index follows the order of the FEC list, the same order in which the
        // parity outputs are assigned.
        if (block->numFec > 1) {
            fields.eBit = 1;
            fields.rsFecCount = block->numFec;
            fields.rsIndex = static_cast<std::uint8_t>(index);
        }
    }
    if (index < block->numFec) {
        QL_LOG_ERROR(Log(), "UpdateFecLevelHeader: numFecPackets %d bigger than actual number of RTP in list %d",
                     block->numFec, static_cast<int>(index));
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    return 0;
}

bool UsesHighMask(const FecObject* fecObject)
{
    return fecObject->fields.maskHigh != 0;
}

// XORs the header fields and payloads of all the block's media packets into its single FEC object.
// The sums rely on the buffer and fields having been zeroed when the block was created, and the
// order of the packets does not matter. The sequence number (bytes 2-3) and the SSRC (bytes 8-11)
// are not part of the parity.
int EncodeXor(EncoderObject* object, Block* block, std::uint8_t* headerOffset, std::uint32_t* done)
{
    auto* fecObject = ListValue<FecObject>(ListHead(object->fecListPool, block->fecList));
    if (fecObject == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: NULL FEC object");
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    std::uint32_t numRtp = 0;
    for (void* record = ListHead(object->rtpListPool, block->rtpList); record != nullptr;
         record = ListNext(object->rtpListPool, block->rtpList, record)) {
        RtpObject* rtp = ListValue<RtpObject>(record);
        QlFecFields& fields = fecObject->fields;
        fields.headerRecovery[0] ^= rtp->buffer[0];
        fields.headerRecovery[1] ^= rtp->buffer[1];
        for (int i = 0; i < 4; ++i) {
            fields.tsRecovery[i] ^= rtp->buffer[4 + i];
        }
        fields.lengthRecovery[0] ^= rtp->payloadLength[0];
        fields.lengthRecovery[1] ^= rtp->payloadLength[1];
        const int result = UpdateFecLevelHeader(object, block, rtp);
        if (result != 0) {
            QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: FecEncodeHeadersXOR failed. ql=%d", result);
            return result;
        }
        object->rtpSymbols[numRtp] = rtp->buffer + kQlRtpHeaderLength;
        object->rtpLengths[numRtp] = rtp->length - kQlRtpHeaderLength;
        object->rtpHandles[numRtp] = rtp->handle;
        ++numRtp;
    }
    *headerOffset = UsesHighMask(fecObject) ? 4 : 8;
    // The payload's place is fixed while the size of the headers varies: 14 bytes starting at 8,
    // or 18 bytes starting at 4 when the high mask is used, both end at 22.
    std::uint8_t* payload = fecObject->buffer + kQlFecPayloadInBuffer;
    if (object->coder.externalCoder == nullptr) {
        // A shorter payload just stops early, which has the same effect as padding it with zeros:
        // with payloads of 100 and 160 bytes, parity bytes 100 to 159 come from the longer one
        // alone. Payloads that would not fit the buffer were refused when the packet was added.
        for (std::uint32_t n = 0; n < numRtp; ++n) {
            for (std::uint32_t i = 0; i < object->rtpLengths[n]; ++i) {
                payload[i] ^= object->rtpSymbols[n][i];
            }
        }
        *done = 1;
        return 0;
    }
    if (numRtp == 0) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: NULL RTP object");
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    QlMutexLock(&object->rsMutex, nullptr);
    std::uint32_t capacity = fecObject->capacity - kQlFecPayloadInBuffer;
    QlRtpFecPacketAppHandle fecHandle = fecObject->handle;
    // The external coder reports through done itself. If it returns 0 and leaves done at 0,
    // QlRtpFecEncodeFecPacket writes no headers and the block keeps its packets.
    const int result = object->coder.externalCoder(object->coder.applicationContext, QL_RTPFEC_CODER_XOR, 1, &payload, &capacity,
                                             &fecHandle, numRtp, const_cast<std::uint8_t**>(object->rtpSymbols),
                                             object->rtpLengths, object->rtpHandles, done);
    QlMutexUnlock(&object->rsMutex, nullptr);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: External XOR operation failed failed. ql=%d", result);
    }
    return result;
}

// Codes the header fields of every packet of a Reed-Solomon block: each a column of width
// bytes from the given place of the media packets into the given place of the FEC objects.
int UpdateFecHeaderRS(const Block* block, std::uint32_t numRtp, std::size_t width,
                      const std::uint8_t* const* data, std::uint8_t* const* parity)
{
    std::uint32_t dataLengths[kQlFecMaxMediaPerBlock];
    std::uint32_t parityLengths[kQlFecMaxFecPerBlock];
    // Every piece has the same length because one call codes one header field. For the timestamp
    // of three packets that is three data pieces of 4 bytes and numFec parity pieces of 4 bytes.
    for (std::uint32_t n = 0; n < numRtp; ++n) {
        dataLengths[n] = static_cast<std::uint32_t>(width);
    }
    for (std::uint32_t i = 0; i < block->numFec; ++i) {
        parityLengths[i] = static_cast<std::uint32_t>(width);
    }
    const int result = QlFecRSEncode(nullptr, nullptr, block->numFec, parity, parityLengths, numRtp, data, dataLengths);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "UpdateFecHeaderRS: QlFecRSEncode returned with error = %d", result);
    }
    return result;
}

// Puts the media packets in offset order, then codes each header field and the payloads as
// separate codewords over the same positions. The caller holds rsMutex. The headers include 4
// bytes of Reed-Solomon fields, so they start at 4 (18 bytes), or at 0 when the high mask adds
// another 4 (22 bytes).
int FecEncodeHeadersAndDataRS(EncoderObject* object, Block* block, std::uint8_t* headerOffset, std::uint32_t* done)
{
    // Keeps the counts within the fixed local and member arrays that are indexed below.
    if (block->numRtp > kQlFecMaxMediaPerBlock || block->numFec > kQlFecMaxFecPerBlock) {
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    const std::uint32_t numRtp = block->numRtp;
    // Packets may have been added in any order: with base 100, the order 101, 100, 102 fills slots
    // 1, 0 and 2.
    RtpObject* byOffset[kQlFecMaxMediaPerBlock] = {};
    std::uint32_t listed = 0;
    for (void* record = ListHead(object->rtpListPool, block->rtpList); record != nullptr;
         record = ListNext(object->rtpListPool, block->rtpList, record)) {
        RtpObject* rtp = ListValue<RtpObject>(record);
        const int result = UpdateFecLevelHeader(object, block, rtp);
        if (result != 0) {
            return result;
        }
        // The codeword's data positions are the offsets 0 .. numRtp - 1: the block's packets must
        // be consecutive numbers from its SN base.
        if (rtp->offset >= numRtp || byOffset[rtp->offset] != nullptr) {
            // Reached for a gap and for a repeated number. Packets 100 and 102 alone make a block
            // of two, and offset 2 is not below 2. An XOR block accepts such a gap, because its
            // mask alone tells which packets are covered.
            QL_LOG_ERROR(Log(), "FecEncodeHeadersAndDataRS: RTP packet %d is not in sequence in its block",
                         rtp->sequenceNumber);
            return QL_RTPFEC_BAD_ARGUMENT;
        }
        byOffset[rtp->offset] = rtp;
        ++listed;
    }
    // Distinct offsets below numRtp, and as many of them as numRtp, leave no slot of byOffset
    // null. The loops below depend on this and do not test for null.
    if (listed < numRtp) {
        QL_LOG_ERROR(Log(), "FecEncodeHeadersAndDataRS: numRtpPackets %d bigger than actual number of RTP in list %d",
                     static_cast<int>(numRtp), static_cast<int>(listed));
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    // Kept in list order, so entry i receives the parity that belongs to the rsIndex i already set
    // in it. UpdateFecLevelHeader gave all of them the same mask bits, so one of them is enough to
    // choose the header offset.
    FecObject* fecObjects[kQlFecMaxFecPerBlock] = {};
    std::uint32_t numFec = 0;
    for (void* record = ListHead(object->fecListPool, block->fecList); record != nullptr && numFec < block->numFec;
         record = ListNext(object->fecListPool, block->fecList, record)) {
        fecObjects[numFec++] = ListValue<FecObject>(record);
    }
    if (numFec < block->numFec) {
        QL_LOG_ERROR(Log(), "FecEncodeHeadersAndDataRS: numFecPackets %d bigger than actual number of FEC in list %d",
                     block->numFec, static_cast<int>(numFec));
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    *headerOffset = UsesHighMask(fecObjects[numFec - 1]) ? 0 : 4;

    // The three header codings: bytes 0-1, the timestamp and the payload length.
    const std::uint8_t* data[kQlFecMaxMediaPerBlock];
    std::uint8_t* parity[kQlFecMaxFecPerBlock];
    int result = 0;
    for (int field = 0; field < 3 && result == 0; ++field) {
        // Field 1 is the 4-byte timestamp; the first two header bytes and the payload length are 2
        // bytes wide each.
        const std::size_t width = field == 1 ? 4 : 2;
        for (std::uint32_t n = 0; n < numRtp; ++n) {
            RtpObject* rtp = byOffset[n];
            data[n] = field == 0 ? rtp->buffer : field == 1 ? rtp->buffer + 4 : rtp->payloadLength;
        }
        for (std::uint32_t i = 0; i < numFec; ++i) {
            QlFecFields& fields = fecObjects[i]->fields;
            parity[i] = field == 0 ? fields.headerRecovery : field == 1 ? fields.tsRecovery : fields.lengthRecovery;
        }
        result = UpdateFecHeaderRS(block, numRtp, width, data, parity);
    }
    if (result != 0) {
        QL_LOG_ERROR(Log(), "FecEncodeHeadersAndDataRS: UpdateFecHeaderRS returned with error = %d", result);
        return result;
    }

    // The payloads: media bytes from 12 on against FEC bytes from 22 on.
    for (std::uint32_t n = 0; n < numRtp; ++n) {
        object->rtpSymbols[n] = byOffset[n]->buffer + kQlRtpHeaderLength;
        object->rtpLengths[n] = byOffset[n]->length - kQlRtpHeaderLength;
        object->rtpHandles[n] = byOffset[n]->handle;
    }
    // The parity lengths are the full room of each buffer and not the longest media payload. How
    // much of it is reported for sending depends on protectionLength alone.
    for (std::uint32_t i = 0; i < numFec; ++i) {
        object->fecSymbols[i] = fecObjects[i]->buffer + kQlFecPayloadInBuffer;
        object->fecLengths[i] = fecObjects[i]->capacity - kQlFecPayloadInBuffer;
        object->fecHandles[i] = fecObjects[i]->handle;
    }
    if (object->coder.externalCoder == nullptr) {
        result = QlFecRSEncode(nullptr, nullptr, numFec, object->fecSymbols, object->fecLengths, numRtp,
                               object->rtpSymbols, object->rtpLengths);
        *done = result == 0 ? 1 : 0;
    } else {
        // The arrays passed here are members of the encoder and are refilled by its next encode,
        // so an external coder that finishes after returning cannot count on finding them
        // unchanged.
        result = object->coder.externalCoder(object->coder.applicationContext, QL_RTPFEC_CODER_RS, numFec, object->fecSymbols,
                                       object->fecLengths, object->fecHandles, numRtp,
                                       const_cast<std::uint8_t**>(object->rtpSymbols), object->rtpLengths,
                                       object->rtpHandles, done);
    }
    if (result != 0) {
        QL_LOG_ERROR(Log(), "FecEncodeHeadersAndDataRS: UpdateFecPayloadRS returned with error = %d", result);
    }
    return result;
}

// Chooses the code by the number of FEC packets requested: one takes the XOR path, more take
// Reed-Solomon and must be an even number, so 2 passes and 3 is refused. A refusal here counts as
// a failed encode, and the caller then releases the whole block.
int FecEncoderEncodeFecPacket(EncoderObject* object, Block* block, std::uint8_t* headerOffset, std::uint32_t* done)
{
    if (block->numFec == 1) {
        return EncodeXor(object, block, headerOffset, done);
    }
    if (block->numFec > kQlFecMaxFecPerBlock) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: Illegal number of FEC packets = %d", block->numFec);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    if (block->numFec % 2 != 0) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: Illegal odd number of FEC packets = %d", block->numFec);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    // Covers the filling of the encoder's argument arrays as well as the coding that reads them.
    QlMutexLock(&object->rsMutex, nullptr);
    const int result = FecEncodeHeadersAndDataRS(object, block, headerOffset, done);
    QlMutexUnlock(&object->rsMutex, nullptr);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "FecEncoderEncodeFecPacket: FecEncodeHeadersAndDataRS failed. ql=%d", result);
    }
    return result;
}

// Writes each FEC object's headers in front of its payload and reports the FEC part's size;
// then releases the block.
int QlRtpFecEncoderAttachHeadersNoLock(EncoderObject* object, Block* block, std::uint32_t* sizes,
                                       std::uint8_t headerOffset)
{
    // The caller must hold the encoder's mutex. This may run only once for a block:
    // protectionLength is enlarged in place, and a second run would add the extra header bytes
    // again.
    std::uint32_t index = 0;
    for (void* record = ListHead(object->fecListPool, block->fecList); record != nullptr && index < block->numFec;
         record = ListNext(object->fecListPool, block->fecList, record), ++index) {
        FecObject* fecObject = ListValue<FecObject>(record);
        QlFecFields& fields = fecObject->fields;
        fields.snBase = block->snBase;
        fields.lBit = UsesHighMask(fecObject) ? 1 : 0;
        // The protection length counts the whole FEC part: headers and the longest payload.
        fields.protectionLength =
            static_cast<std::uint16_t>(fields.protectionLength + 4 * fields.lBit + 4 * fields.eBit);
        QlFecWriteHeaders(fields, fecObject->buffer + headerOffset);
        // For a longest media packet of 172 bytes in a Reed-Solomon block without the high mask
        // this is 174 + 4 = 178. Written from offset 4, the FEC part ends at 182, which is the
        // payload's start at 22 plus its 160 bytes.
        sizes[index] = fields.protectionLength;
    }
    if (index < block->numFec) {
        QL_LOG_ERROR(Log(), "QlRtpFecEncodeFecPacket: actual num FEC packets in list %d differs from FEC block configuration %d",
                     static_cast<int>(index), block->numFec);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    // Success releases the block as well, so the release callback receives the FEC buffers before
    // the encode call returns the same buffers to its caller in fecBuffers.
    FecEncoderReleaseFecBlock(object, block);
    return 0;
}

// Frees the encoder's storage without calling any release callback, so packets still lent have to
// be handed back first, which is what ReleaseEverything does.
void DestroyObjectTables(EncoderObject* object)
{
    RA_Destruct(object->rtpTable);
    RA_Destruct(object->fecTable);
    RA_Destruct(object->blockTable);
    RLIST_PoolListDestruct(object->rtpListPool);
    RLIST_PoolListDestruct(object->fecListPool);
    // The flag is set only once both mutexes exist. When the second cannot be built,
    // FecEncoderAlloc destructs the first itself, so 0 means there is nothing to destruct. The
    // memset below clears the flag along with everything else.
    if (object->coder.mutexesBuilt != 0) {
        QlMutexDestruct(&object->rsMutex, nullptr);
        QlMutexDestruct(&object->coder.mutex, nullptr);
    }
    std::memset(object, 0, sizeof *object);
}

// A failure after the mutexes are built returns false and leaves the pools and tables made so far
// in the object, where DestroyObjectTables takes them down.
bool FecEncoderAlloc(EncoderObject* object, std::uint16_t rtpTableSize, std::uint16_t fecTableSize, QlLogMgr* logMgr)
{
    if (QlMutexConstruct(&object->coder.mutex, nullptr) != 0) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to Construct encoder semaphore");
        return false;
    }
    if (QlMutexConstruct(&object->rsMutex, nullptr) != 0) {
        QlMutexDestruct(&object->coder.mutex, nullptr);
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to Construct encoder RS semaphore");
        return false;
    }
    object->coder.mutexesBuilt = 1;
    object->fecListPool = RLIST_PoolListConstruct(fecTableSize, fecTableSize, sizeof(void*), logMgr, "FEC_LIST_POOL");
    if (object->fecListPool == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to allocate FEC_LIST_POOL");
        return false;
    }
    object->rtpListPool = RLIST_PoolListConstruct(rtpTableSize, fecTableSize, sizeof(void*), logMgr, "RTP_LIST_POOL");
    if (object->rtpListPool == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to allocate RTP_LIST_POOL");
        return false;
    }
    object->blockTable = RA_Construct(sizeof(Block), fecTableSize, nullptr, logMgr, "FEC_BLOCK_Table");
    if (object->blockTable == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to allocate FEC_BLOCK_Table");
        return false;
    }
    object->fecTable = RA_Construct(sizeof(FecObject), kQlFecMaxFecPerBlock * fecTableSize, nullptr, logMgr,
                                    "FEC_OBJ_Table");
    if (object->fecTable == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to allocate FEC_OBJ_Table");
        return false;
    }
    object->rtpTable = RA_Construct(sizeof(RtpObject), rtpTableSize, nullptr, logMgr, "RTP_Table");
    if (object->rtpTable == nullptr) {
        QL_LOG_ERROR(Log(), "FecEncoderAlloc: failed to allocate RTP_Table");
        return false;
    }
    return true;
}

void FreeEngine(Engine* engine)
{
    fec::DeleteEngine(engine, DestroyObjectTables);
}

// Hands back whatever the object's tables still hold, one packet per call, and clears them.
void ReleaseEverything(EncoderObject* object)
{
    void* element = nullptr;
    int index = 0;
    // Each round frees the element it has found, so starting the search at index 0 again still
    // makes progress; without RA_DeAlloc the loop would find the same element for ever.
    while (RA_GetFirstUsedElement(object->rtpTable, 0, &element, &index) == 0) {
        auto* rtp = static_cast<RtpObject*>(element);
        ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, rtp->buffer, rtp->handle);
        RA_DeAlloc(object->rtpTable, rtp);
    }
    while (RA_GetFirstUsedElement(object->fecTable, 0, &element, &index) == 0) {
        auto* fecObject = static_cast<FecObject*>(element);
        ReleaseOne(object->coder.releaseFecPackets, object->coder.applicationContext, fecObject->buffer, fecObject->handle);
        RA_DeAlloc(object->fecTable, fecObject);
    }
    // Blocks come last. Their lists still hold pointers to the objects freed above, and FreeBlock
    // drops the lists without reading those objects.
    while (RA_GetFirstUsedElement(object->blockTable, 0, &element, &index) == 0) {
        FreeBlock(object, static_cast<Block*>(element));
    }
}

}  // namespace

int QlRtpFecEncoderEngineAlloc(const QlRtpFecEngineConfig* config)
{
    Engine* engine = nullptr;
    const int result =
        fec::NewEngine(g_engine, config, "QLFECEncoderlog%p.txt", "QLFECENCODER", "FEC ENCODER LOG", &engine);
    if (result != 0) {
        return result;
    }
    // Fits FecEncoderAlloc to the three arguments used for building each object; the pools and
    // tables are made without a log manager.
    auto build = [](EncoderObject* object, std::uint16_t rtpTableSize, std::uint16_t fecTableSize) {
        return FecEncoderAlloc(object, rtpTableSize, fecTableSize, nullptr);
    };
    return fec::BuildEngineObjects(g_engine, engine, build, QlFecRSEncoderInit, FreeEngine);
}

int QlRtpFecEncoderEngineDealloc()
{
    return fec::DeallocEngine(g_engine, FreeEngine);
}

std::int64_t QlRtpFecEncoderConstruct(const QlRtpFecCoderConfig* config, void* applicationContext)
{
    if (g_engine == nullptr) {
        return 0;
    }
    return fec::ConstructCoder(g_engine, g_engine->objects, config, 1, applicationContext,
                               "FecEncoderConstruct: failed to construct FEC encoder");
}

int QlRtpFecEncoderDestruct(std::uint32_t handle)
{
    static constexpr fec::DestructRefusals kRefusals{
        "QlRtpFecEncoderDestruct: FEC encoder with handle %d is not valid",
        "QlRtpFecEncoderDestruct: FEC encoder with handle %d is not in use",
        "QlRtpFecEncoderDestruct: unique id of FEC encoder with handle %d is not correct",
        QL_RTPFEC_NOT_THERE,
    };
    // ReleaseEverything is passed along so that blocks that were opened but never encoded still
    // give their packets back.
    return fec::DestructCoder(g_engine, g_engine != nullptr ? g_engine->objects : nullptr, handle, kRefusals,
                              ReleaseEverything);
}

// Opens a block on the caller's FEC buffers and returns it in *blockOut. After success the buffers
// stay lent until the release callback hands them back, and their contents have been overwritten
// with zeros.
int QlRtpFecCreateFecPacketToSend(std::uint32_t handle, std::uint32_t numFec, std::uint8_t** fecBuffers,
                                  QlRtpFecPacketAppHandle* applicationHandles, const std::uint32_t* capacities,
                                  void** blockOut)
{
    int result = 0;
    const bool given =
        fecBuffers != nullptr && applicationHandles != nullptr && capacities != nullptr && blockOut != nullptr;
    EncoderObject* object = LockForBlock(handle, given, nullptr, false, &result);
    if (object == nullptr) {
        return result;
    }
    QL_LOG_ENTER(Log(), "QlRtpFecCreateFecPacketToSend");
    // Only the low byte of the number is used, so 256 becomes 0 and is refused below.
    const std::uint32_t count = numFec & 0xFFu;
    // Used when a pool or table runs out: all the buffers go back through the callback, including
    // those not yet attached to an FEC object. The refusals of a bad count, a null buffer or a
    // short one do not use it, so there the caller still holds its buffers.
    auto giveBack = [&] {
        if (count <= kQlFecMaxFecPerBlock) {
            object->coder.releaseFecPackets(object->coder.applicationContext, count, fecBuffers, applicationHandles);
        }
    };
    if (count < 1 || count > kQlFecMaxFecPerBlock) {
        QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: non-valid number of FEC packets %d",
                     static_cast<int>(count));
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_LIMIT;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // The minimum size keeps every later capacity - kQlFecPayloadInBuffer from wrapping below
        // zero.
        if (fecBuffers[i] == nullptr || capacities[i] < kQlFecPayloadInBuffer) {
            QlMutexUnlock(&object->coder.mutex, nullptr);
            return QL_RTPFEC_BAD_ARGUMENT;
        }
        // The XOR path adds into the payload area, so it has to start at zero.
        std::memset(fecBuffers[i], 0, capacities[i]);
    }
    void* element = nullptr;
    if (RA_Alloc(object->blockTable, &element) != 0) {
        QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: failed to allocate fecBlock in RA");
        QlMutexUnlock(&object->coder.mutex, nullptr);
        giveBack();
        return QL_RTPFEC_FAILED;
    }
    auto* block = static_cast<Block*>(element);
    std::memset(block, 0, sizeof *block);
    block->numFec = static_cast<std::uint8_t>(count);
    block->fecList = RLIST_ListConstruct(object->fecListPool);
    if (block->fecList == nullptr) {
        QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: failed to construct list for fecEncoderBlock=%p", element);
        RA_DeAlloc(object->blockTable, block);
        QlMutexUnlock(&object->coder.mutex, nullptr);
        giveBack();
        return QL_RTPFEC_NO_MEMORY;
    }
    QL_LOG_DEBUG(Log(), "QlRtpFecCreateFecPacketToSend: list=%p constructed for pFecBlock=%p",
                 static_cast<void*>(block->fecList), element);
    block->rtpList = RLIST_ListConstruct(object->rtpListPool);
    if (block->rtpList == nullptr) {
        QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: failed to construct rtp list for fecEncoderBlock=%p",
                     element);
        RLIST_ListDestruct(object->fecListPool, block->fecList);
        RA_DeAlloc(object->blockTable, block);
        QlMutexUnlock(&object->coder.mutex, nullptr);
        giveBack();
        return QL_RTPFEC_NO_MEMORY;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        void* fecElement = nullptr;
        int failure = 0;
        if (RA_Alloc(object->fecTable, &fecElement) != 0) {
            QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: failed to allocate fecObj in RA");
            failure = QL_RTPFEC_FAILED;
        } else {
            QL_LOG_DEBUG(Log(), "QlRtpFecCreateFecPacketToSend: pFecObj=%p allocated in fec table", fecElement);
            const int inserted = ListAppend(object->fecListPool, block->fecList, fecElement);
            if (inserted != 0) {
                QL_LOG_ERROR(Log(), "QlRtpFecCreateFecPacketToSend: failed to insert pFecObj=%p to list=%p",
                             fecElement, static_cast<void*>(block->fecList));
                RA_DeAlloc(object->fecTable, fecElement);
                failure = inserted;
            } else {
                QL_LOG_DEBUG(Log(), "QlRtpFecCreateFecPacketToSend: pFecObj=%p inserted to list=%p", fecElement,
                             static_cast<void*>(block->fecList));
            }
        }
        // Undoes the objects appended in earlier rounds. The one that failed is in neither the
        // table nor the list by now, and FreeBlock needs the objects gone before it drops the
        // lists.
        if (failure != 0) {
            for (void* record = ListHead(object->fecListPool, block->fecList); record != nullptr;
                 record = ListNext(object->fecListPool, block->fecList, record)) {
                RA_DeAlloc(object->fecTable, ListValue<FecObject>(record));
            }
            FreeBlock(object, block);
            QlMutexUnlock(&object->coder.mutex, nullptr);
            giveBack();
            return failure;
        }
        auto* fecObject = static_cast<FecObject*>(fecElement);
        // The mask, the protection length and the recovery fields are built up step by step at
        // encode time and must start at zero.
        std::memset(fecObject, 0, sizeof *fecObject);
        fecObject->buffer = fecBuffers[i];
        fecObject->handle = applicationHandles[i];
        fecObject->capacity = capacities[i];
    }
    *blockOut = block;
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return 0;
}

// Records a media packet in an open block without coding anything. Once the length check has
// passed, a refusal gives the packet back through the release callback, so the caller must not
// release it again; the refusals before that leave it with the caller.
int QlRtpFecAddPacketToFecPacket(std::uint32_t handle, void* blockPointer, std::uint8_t* packet,
                                 QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length)
{
    int result = 0;
    const bool given = blockPointer != nullptr && packet != nullptr;
    EncoderObject* object = LockForBlock(handle, given, blockPointer, true, &result);
    if (object == nullptr) {
        return result;
    }
    // A packet shorter than its RTP header has no payload to protect (and a length beyond 16 bits
    // cannot be described).
    if (length < kQlRtpHeaderLength || length > 0xFFFFu) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    auto* block = static_cast<Block*>(blockPointer);
    // Unlocks before the callback, so the callback for a refused packet runs without the encoder's
    // mutex, unlike the bulk release at encode time.
    auto refuse = [&](int failure) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, packet, applicationHandle);
        return failure;
    };
    if (block->numRtp >= kQlFecMaxMediaPerBlock) {
        QL_LOG_ERROR(Log(), "QlRtpFecAddPacketToFecPacket: Too many packets in FEC block");
        return refuse(QL_RTPFEC_LIMIT);
    }
    void* first = ListHead(object->fecListPool, block->fecList);
    if (first == nullptr) {
        QL_LOG_ERROR(Log(), "QlRtpFecAddPacketToFecPacket: no packets in fecPacketList");
        return refuse(QL_RTPFEC_LISTS);
    }
    for (void* record = first; record != nullptr; record = ListNext(object->fecListPool, block->fecList, record)) {
        const FecObject* fecObject = ListValue<FecObject>(record);
        // Compares payload with payload room: a buffer of 1500 bytes has 1478 for parity and so
        // takes packets of up to 1490 bytes. Neither difference can wrap, since both minimum
        // lengths were checked earlier. Each FEC buffer is tested because their capacities may
        // differ.
        if (length - kQlRtpHeaderLength > fecObject->capacity - kQlFecPayloadInBuffer) {
            QL_LOG_ERROR(Log(), "QlRtpFecAddPacketToFecPacket: size of RTP packet=%d is larger than size of FEC packet=%d",
                         static_cast<int>(length), static_cast<int>(fecObject->capacity));
            return refuse(QL_RTPFEC_TOO_LARGE);
        }
    }
    void* element = nullptr;
    if (RA_Alloc(object->rtpTable, &element) != 0) {
        QL_LOG_ERROR(Log(), "QlRtpFecAddPacketToFecPacket: failed to allocate rtpEncoderObj in rtp Table");
        return refuse(QL_RTPFEC_FAILED);
    }
    QL_LOG_DEBUG(Log(), "QlRtpFecAddPacketToFecPacket: rtpEncoderObj=%p allocated in RTP table", element);
    if (ListAppend(object->rtpListPool, block->rtpList, element) != 0) {
        QL_LOG_ERROR(Log(), "QlRtpFecAddPacketToFecPacket: failed to insert to list=%p for pFecBlock=%p",
                     static_cast<void*>(block->rtpList), blockPointer);
        RA_DeAlloc(object->rtpTable, element);
        return refuse(QL_RTPFEC_NO_MEMORY);
    }
    QL_LOG_DEBUG(Log(), "QlRtpFecAddPacketToFecPacket: rtpEncoderObj=%p inserted to fecEncoderObj=%p RTP list=%p",
                 element, blockPointer, static_cast<void*>(block->rtpList));
    auto* rtp = static_cast<RtpObject*>(element);
    std::memset(rtp, 0, sizeof *rtp);
    rtp->buffer = packet;
    rtp->handle = applicationHandle;
    rtp->length = static_cast<std::uint16_t>(length);
    rtp->sequenceNumber = QlReadBe16(packet + 2);
    QlWriteBe16(rtp->payloadLength, static_cast<std::uint16_t>(length - kQlRtpHeaderLength));
    if (block->snBaseSet == 0) {
        block->snBase = rtp->sequenceNumber;
        block->snBaseSet = 1;
    } else {
        // Lowers the base when a packet arrives slightly out of order, again in 16-bit arithmetic.
        // With base 100, packet 98 gives 2 and becomes the base, while packet 103 gives 65533 and
        // leaves it alone. With base 1, packet 65535 gives 2 and becomes the base across the wrap.
        const std::uint16_t before = static_cast<std::uint16_t>(block->snBase - rtp->sequenceNumber);
        if (before >= 1 && before <= kQlFecMaxMediaPerBlock - 1) {
            block->snBase = rtp->sequenceNumber;
        }
    }
    ++block->numRtp;
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return 0;
}

// Codes the block and reports the FEC packets: packet i starts at fecBuffers[i] + *headerOffset
// and is sizes[i] bytes long. On entry *numFec is the number wanted, at most the number lent. A
// number out of range leaves the block open for another call, whereas a block without media
// packets is released.
int QlRtpFecEncodeFecPacket(std::uint32_t handle, void* blockPointer, std::uint32_t* numFec,
                            std::uint8_t** fecBuffers, QlRtpFecPacketAppHandle* applicationHandles,
                            std::uint32_t* sizes, std::uint8_t* headerOffset, std::uint32_t* done)
{
    const bool given = blockPointer != nullptr && numFec != nullptr && fecBuffers != nullptr &&
                       applicationHandles != nullptr && sizes != nullptr && headerOffset != nullptr && done != nullptr;
    int result = 0;
    EncoderObject* object = LockForBlock(handle, given, blockPointer, true, &result);
    if (object == nullptr) {
        return result;
    }
    auto* block = static_cast<Block*>(blockPointer);
    *done = 0;
    *headerOffset = 8;
    if (block->numRtp == 0) {
        *numFec = 0;
        QL_LOG_ERROR(Log(), "QlRtpFecEncodeFecPacket: no packets in fecPacketList");
        FecEncoderReleaseFecBlock(object, block);
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_ALLOCATED;
    }
    const std::uint32_t requested = *numFec;
    if (requested < 1 || requested > block->numFec) {
        QL_LOG_ERROR(Log(), "QlRtpFecEncodeFecPacket: requested num of FEC packets %d is larger than allocated num FECs %d",
                     static_cast<int>(requested), block->numFec);
        *numFec = 0;
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    std::uint32_t listed = 0;
    void* record = ListHead(object->fecListPool, block->fecList);
    while (record != nullptr && listed < block->numFec) {
        // Fetched first, because the current record may be removed from the list below.
        void* next = ListNext(object->fecListPool, block->fecList, record);
        FecObject* fecObject = ListValue<FecObject>(record);
        // The first requested buffers are kept and the rest go back at once: with 4 lent and 2
        // requested, the last two are released and their objects freed before any coding.
        if (listed < requested) {
            fecBuffers[listed] = fecObject->buffer;
            applicationHandles[listed] = fecObject->handle;
        } else {
            ReleaseOne(object->coder.releaseFecPackets, object->coder.applicationContext, fecObject->buffer, fecObject->handle);
            RLIST_Remove(object->fecListPool, block->fecList, record);
            RA_DeAlloc(object->fecTable, fecObject);
        }
        ++listed;
        record = next;
    }
    if (listed < block->numFec) {
        if (listed == 0) {
            QL_LOG_ERROR(Log(), "QlRtpFecEncodeFecPacket: no packets in fecPacketList");
        } else {
            QL_LOG_ERROR(Log(), "QlRtpFecEncodeFecPacket: actual num FEC packets in list %d differs from FEC block configuration %d",
                         static_cast<int>(listed), block->numFec);
        }
        FecEncoderReleaseFecBlock(object, block);
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_LISTS;
    }
    // Set only after the loop, which compares against the number lent. From here on the coding,
    // the headers and the release all work with the reduced number.
    block->numFec = static_cast<std::uint8_t>(requested);
    if (object->coder.mode != 0) {
        QL_LOG_DEBUG(Log(), "QlRtpFecEncodeFecPacket: on-the-fly XOR was done. fecEncoderObj=%p ready for sending",
                     blockPointer);
        *done = 1;
    } else {
        result = FecEncoderEncodeFecPacket(object, block, headerOffset, done);
    }
    // Headers are written only when the parity is complete, because writing them also releases the
    // block and its media packets.
    if (result == 0 && *done == 1) {
        result = QlRtpFecEncoderAttachHeadersNoLock(object, block, sizes, *headerOffset);
    } else if (result != 0) {
        // A block that cannot be coded gives its buffers and packets back at once instead of
        // holding them until the object ends.
        FecEncoderReleaseFecBlock(object, block);
        *numFec = 0;
    }
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return result;
}

}  // namespace Quellin
