/*
 * Keeps the media and FEC packets a receiver lends it and computes missing media packets from
 * them. Each decoder object has two tables indexed by sequence number modulo table size, and lists
 * link every FEC entry with the media entries its mask names, in both directions. An arriving FEC
 * packet reserves entries for the media packets it protects, an arriving media packet marks itself
 * received in the linked FEC entries, and a complete block goes back through the release
 * callbacks. A restore checks that enough packets are present, rebuilds header and payload, and
 * adds the result as if it had arrived. Adds and restores run under the object's mutex; the
 * engine-wide arrays have mutexes of their own.
 */
#include "qlMedia/fec/QlRtpFecDecoder.h"

#include <cstdio>
#include <cstring>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlLogFile.h"
#include "qlMedia/core/QlMemory.h"
#include "qlMedia/core/QlSync.h"
#include "qlMedia/core/RList.h"
#include "qlMedia/fec/QlFecRS.h"
#include "qlMedia/fec/QlRtpFecEngineCommon.h"
#include "qlMedia/fec/QlRtpFecLists.h"
#include "qlMedia/fec/QlRtpFecPacket.h"

namespace Quellin {

namespace {

using fec::AllocateZeroed;
using fec::ListAppend;
using fec::ListClear;
using fec::ListCount;
using fec::ListHead;
using fec::ListNext;
using fec::ListRemoveValue;
using fec::ListValue;
using fec::ReleaseOne;

constexpr std::size_t kScratchSize = 1500;

struct FecObject;

// A media packet, or the place of a protected one that has not arrived (in use, no buffer).
struct RtpObject {
    // Meaningful while inUse is set. Numbers that are equal modulo the table size share this
    // entry, so it has to be compared before the entry is taken for a given packet.
    std::uint16_t sequenceNumber;
    // Set when the packet arrives or when a FEC packet names it, whichever is first; buffer tells
    // the two cases apart.
    std::uint32_t inUse;
    std::uint8_t offset;  // from the SN base of its block
    // Lent by the caller until a release callback hands it back; null while the entry only
    // reserves a place.
    std::uint8_t* buffer;
    // Whole packet with its RTP header. The add refuses anything shorter than the header, so
    // subtracting kQlRtpHeaderLength elsewhere cannot go below 0.
    std::uint32_t length;
    QlRtpFecPacketAppHandle handle;
    RLIST_Handle fecList;  // the FEC objects that protect it
};

// A received FEC packet and what has arrived of the media it protects. A non-null data marks the
// table entry as occupied.
struct FecObject {
    std::uint8_t* data;  // the FEC part
    // Taken from the protection length in the packet's own headers, not from the length the caller
    // passed.
    std::uint32_t length;
    QlRtpFecPacketAppHandle handle;
    std::uint16_t sequenceNumber;
    // Offsets 0 to 15, offset 0 in the lowest bit; receivedMaskHigh goes on from offset 16.
    // AllReceived compares both directly with the masks in fields, so the bit order has to stay
    // the same.
    std::uint16_t receivedMask;
    std::uint32_t receivedMaskHigh;
    // Sequence number of offset 0. Offsets are 16-bit differences from it and so survive the wrap:
    // base 65534 and packet 1 give offset 3.
    std::uint16_t snBase;
    // Grows with every SetReceived call even if the bit was set before, so an offset must be
    // reported once.
    std::uint32_t receivedCount;   // protected media packets present
    std::uint32_t protectedCount;  // set mask bits
    RLIST_Handle rtpList;          // the media objects it protects
    QlFecFields fields;
    std::uint8_t ssrc[4];  // of the FEC packet's RTP header: the protected stream's
};

// One decoder. A media entry in a FEC entry's rtpList must have that FEC entry in its fecList and
// the other way round; ClearLinked relies on this pairing to leave no pointer to an emptied entry.
struct DecoderObject {
    fec::CoderObject coder;  // mode: autoReleaseFullBlock
    FecObject* fecTable;
    RtpObject* rtpTable;
    RLIST_PoolHandle rtpListPool;  // "RTP_LIST": per FEC object
    RLIST_PoolHandle fecListPool;  // "FEC_LIST": per media object
};

// The one engine behind all decoder objects. The restore arrays live here rather than in each
// object, so two objects cannot run a Reed-Solomon restore at the same time.
struct Engine : fec::EngineBase {
    DecoderObject* objects;
    // Held while restoreRTPRS fills and uses the arrays below. It is taken with the object's mutex
    // already held; keep that order.
    QlMutex restoreMutex;
    std::uint8_t fecScratch[kQlFecMaxFecPerBlock][kScratchSize];
    std::uint8_t rtpScratch[kQlFecMaxMediaPerBlock][kScratchSize];
    // Restore arrays.
    std::uint8_t* fecData[kQlFecMaxFecPerBlock];
    // Lengths of the FEC payloads without their FEC headers; 0 for an absent packet.
    std::uint32_t fecLengths[kQlFecMaxFecPerBlock];
    QlRtpFecPacketAppHandle fecHandles[kQlFecMaxFecPerBlock];
    // Recovery fields laid out like RTP header bytes 0 to 7, so that they form parity columns of 8
    // bytes over the media headers.
    std::uint8_t fecHeaders[kQlFecMaxFecPerBlock][8];
    std::uint8_t fecLengthRecovery[kQlFecMaxFecPerBlock][2];
    std::uint8_t* rtpData[kQlFecMaxMediaPerBlock];
    // Whole-packet lengths of present packets; for absent ones the room in the buffer that stands
    // in for them.
    std::uint32_t rtpLengths[kQlFecMaxMediaPerBlock];
    QlRtpFecPacketAppHandle rtpHandles[kQlFecMaxMediaPerBlock];
    // Payload lengths as big-endian pairs, coded as columns of 2 bytes. The decoder writes the
    // solved length of a missing packet into its pair.
    std::uint8_t rtpLengthValues[kQlFecMaxMediaPerBlock][2];
    bool rtpPresent[kQlFecMaxMediaPerBlock];
    // Offsets from the SN base, ascending. The FEC erasures count separately from 0; QlFecRSDecode
    // itself adds r to the data indices to get codeword positions.
    std::uint32_t rtpErasures[kQlRSMaxErasures];
    std::uint32_t fecErasures[kQlRSMaxErasures];
};

// Helpers that are given a DecoderObject read this without a null test, because the object was
// reached through it.
Engine* g_engine = nullptr;

// Asks for the source at each use instead of keeping a pointer, so it follows the engine's
// lifetime; null while there is no engine.
QlLogSource* Log()
{
    return g_engine != nullptr ? &g_engine->log.source : nullptr;
}

// The object a handle names, with its mutex held; null (no mutex held) with *result otherwise.
DecoderObject* LockObject(std::uint32_t handle, const char* operation, int* result)
{
    // The conditional keeps objects from being read through a null engine, so a call without an
    // engine ends in LockCoder's result.
    return fec::LockCoder(g_engine, g_engine != nullptr ? g_engine->objects : nullptr, handle, operation, result);
}

// Maps a number to its entry without checking who occupies it: with 64 entries, packets 1 and 65
// both land in entry 1. Callers compare sequenceNumber. A size that divides 65536 also keeps
// neighbours apart across the wrap, 65535 in entry 63 and 0 in entry 0.
RtpObject* EntryOf(DecoderObject* object, std::uint16_t sequenceNumber)
{
    return &object->rtpTable[sequenceNumber % g_engine->rtpTableSize];
}

// Unlinks item from every object of its links list (removing it from their back lists), empties
// the list and zeroes the item; its list stays.
template <class Item, class Other>
void ClearLinked(Item* item, RLIST_Handle Item::*links, RLIST_PoolHandle linksPool, RLIST_Handle Other::*backLinks,
                 RLIST_PoolHandle backPool)
{
    // Saved because the memset below wipes the handle too; the list is built once per entry and
    // reused for the life of the table.
    const RLIST_Handle list = item->*links;
    // Only the back lists of the other items change during the walk. The item's own list stays
    // intact until the loop is over, which keeps record valid for ListNext.
    for (void* record = ListHead(linksPool, list); record != nullptr; record = ListNext(linksPool, list, record)) {
        ListRemoveValue(backPool, ListValue<Other>(record)->*backLinks, item);
    }
    ListClear(linksPool, list);
    // Drops any packet pointer without handing the packet back. Callers release the packet, or
    // keep its pointer elsewhere, before they clear the entry.
    std::memset(item, 0, sizeof *item);
    item->*links = list;
}

// Unlinks a media object from every FEC object and empties it; its list stays.
void ClearRtp(DecoderObject* object, RtpObject* rtp)
{
    ClearLinked(rtp, &RtpObject::fecList, object->fecListPool, &FecObject::rtpList, object->rtpListPool);
}

// The counterpart for a FEC entry: the media entries it protected lose the link but keep their own
// packets, and data becomes null, which frees the table entry.
void ClearFec(DecoderObject* object, FecObject* fecObject)
{
    ClearLinked(fecObject, &FecObject::rtpList, object->rtpListPool, &RtpObject::fecList, object->fecListPool);
}

// Gives back the media packets of a FEC object's block, then every FEC packet that protects the
// block's first media packet, and clears them all.
int FecDecoderAutoReleaseFullBlock(DecoderObject* object, FecObject* fecObject)
{
    if (fecObject == nullptr) {
        QL_LOG_ERROR(Log(), "FecDecoderAutoReleaseFullBlock NULL FEC object");
        return QL_RTPFEC_NO_OBJECT;
    }
    // Guards the engine's release arrays, which all decoder objects share. It stays locked during
    // the callbacks because those read the arrays, so the callbacks run with this mutex held.
    QlMutexLock(&g_engine->releaseMutex, nullptr);
    RtpObject* members[kQlFecMaxMediaPerBlock];
    std::uint32_t numMembers = 0;
    std::uint32_t numReleased = 0;
    // The members are copied out first: ClearRtp takes entries out of this very list, which must
    // not happen while it is being walked.
    for (void* record = ListHead(object->rtpListPool, fecObject->rtpList);
         record != nullptr && numMembers < kQlFecMaxMediaPerBlock;
         record = ListNext(object->rtpListPool, fecObject->rtpList, record)) {
        RtpObject* rtp = ListValue<RtpObject>(record);
        members[numMembers++] = rtp;
        if (rtp->buffer != nullptr) {
            g_engine->releaseRtp[numReleased] = rtp->buffer;
            g_engine->releaseRtpHandles[numReleased] = rtp->handle;
            ++numReleased;
            // The release array has the pointer now; a null here keeps any later step from handing
            // the same packet back again.
            rtp->buffer = nullptr;
        }
    }
    // Starts at 1 because members[0] still has to lead to the block's FEC packets through its
    // fecList. Clearing it here would leave the others of the block unreleased.
    for (std::uint32_t n = 1; n < numMembers; ++n) {
        ClearRtp(object, members[n]);
    }
    if (numReleased > 0) {
        object->coder.releaseRtpPackets(object->coder.applicationContext, numReleased, g_engine->releaseRtp,
                                  g_engine->releaseRtpHandles);
    }
    // The FEC packets: those of the first media object, f among them; only f without one. The
    // release entries hold 8; more go in further calls.
    RtpObject* first = numMembers > 0 ? members[0] : nullptr;
    // Makes sure fecObject itself goes back exactly once, even when it protects no media packet or
    // is missing from the first one's list.
    bool releasedSelf = false;
    // Every ClearFec shortens first's list, so each pass reads it afresh from the head. With 10
    // FEC packets, fecObject among them, the passes take 8, then 2, then find none and stop.
    // Without a media entry, the first pass takes fecObject alone and the second ends the loop.
    while (true) {
        std::uint32_t count = 0;
        FecObject* batch[kQlFecMaxFecPerBlock];
        if (first != nullptr) {
            for (void* record = ListHead(object->fecListPool, first->fecList);
                 record != nullptr && count < kQlFecMaxFecPerBlock;
                 record = ListNext(object->fecListPool, first->fecList, record)) {
                batch[count++] = ListValue<FecObject>(record);
            }
        }
        if (count == 0 && !releasedSelf) {
            batch[count++] = fecObject;
        }
        if (count == 0) {
            break;
        }
        std::uint32_t numFec = 0;
        for (std::uint32_t n = 0; n < count; ++n) {
            releasedSelf = releasedSelf || batch[n] == fecObject;
            // An entry without a packet is still unlinked and cleared, but there is nothing to
            // hand back for it.
            if (batch[n]->data != nullptr) {
                g_engine->releaseFec[numFec] = batch[n]->data;
                g_engine->releaseFecHandles[numFec] = batch[n]->handle;
                ++numFec;
            }
            // Done after data and handle are copied into the release arrays, since clearing wipes
            // both. It also unlinks the entry from first, which lets the outer loop end.
            ClearFec(object, batch[n]);
        }
        if (numFec > 0) {
            object->coder.releaseFecPackets(object->coder.applicationContext, numFec, g_engine->releaseFec,
                                      g_engine->releaseFecHandles);
        }
    }
    // Only now can the first media entry go, as its list is no longer needed.
    if (first != nullptr) {
        ClearRtp(object, first);
    }
    QlMutexUnlock(&g_engine->releaseMutex, nullptr);
    return 0;
}

// Frees a media entry held by another sequence number: its block when a FEC object protects it
// (and blocks are released whole), else its packet alone.
void ReleaseSlot(DecoderObject* object, RtpObject* rtp, bool releaseBlock)
{
    // One linked FEC object is enough to find the block, since the release goes from there to the
    // media packets and the other FEC packets.
    void* first = ListHead(object->fecListPool, rtp->fecList);
    if (releaseBlock && first != nullptr) {
        FecDecoderAutoReleaseFullBlock(object, ListValue<FecObject>(first));
    }
    // Read again after the block release, which clears this entry when it is a member of the
    // block. The packet is then gone from it and is not handed back a second time.
    if (rtp->buffer != nullptr) {
        ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, rtp->buffer, rtp->handle);
    }
    // Harmless on an entry the block release has already emptied: its list has no records and the
    // fields are zero.
    ClearRtp(object, rtp);
}

// Records that the media packet at offset is present. For example, offset 3 sets bit 3 of
// receivedMask and offset 18 sets bit 2 of receivedMaskHigh. Callers keep offset below
// kQlFecMaxMediaPerBlock, which bounds the shift.
void SetReceived(FecObject* fecObject, std::uint32_t offset)
{
    if (offset < 16) {
        fecObject->receivedMask = static_cast<std::uint16_t>(fecObject->receivedMask | 1u << offset);
    } else {
        fecObject->receivedMaskHigh |= 1u << (offset - 16);
    }
    ++fecObject->receivedCount;
}

// Demands equality, not just coverage: a received bit that the FEC packet's mask does not have
// also makes this false.
bool AllReceived(const FecObject* fecObject)
{
    return fecObject->receivedMask == fecObject->fields.mask && fecObject->receivedMaskHigh == fecObject->fields.maskHigh;
}

// Takes the packet over. On a non-zero result it has already been handed back, and even on 0 it
// may have been, when it completed its block. The caller must not touch or release it afterwards.
int AddRtpLocked(DecoderObject* object, std::uint8_t* packet, QlRtpFecPacketAppHandle applicationHandle,
                 std::uint32_t length, std::uint16_t sequenceNumber)
{
    QL_LOG_DEBUG(Log(), "Received RTP packet %d ", sequenceNumber);
    RtpObject* rtp = EntryOf(object, sequenceNumber);
    // An entry is used as it is when it is free or is the empty place of this very number. Another
    // number is evicted, and so is an earlier copy of the same packet: for media the newer copy
    // stays.
    if (rtp->inUse != 0 && (rtp->sequenceNumber != sequenceNumber || rtp->buffer != nullptr)) {
        QL_LOG_WARN(Log(), "Releasing Block of RTP packet %d for allocating packet=%d", rtp->sequenceNumber,
                    sequenceNumber);
        // Leaves the entry zeroed with an empty list, so after an eviction the loop below finds no
        // FEC packets for the new one.
        ReleaseSlot(object, rtp, object->coder.mode == 1);
    }
    rtp->inUse = 1;
    rtp->sequenceNumber = sequenceNumber;
    rtp->buffer = packet;
    rtp->length = length;
    rtp->handle = applicationHandle;
    // Ends up as the last FEC entry in the list and stands for its whole block in the completeness
    // test, together with the count.
    FecObject* last = nullptr;
    std::uint32_t numFec = 0;
    for (void* record = ListHead(object->fecListPool, rtp->fecList); record != nullptr;
         record = ListNext(object->fecListPool, rtp->fecList, record)) {
        FecObject* fecObject = ListValue<FecObject>(record);
        if (fecObject->data == nullptr) {
            QL_LOG_ERROR(Log(), "ERROR - NULL FEC packet");
            // Taken out of the entry so that the block release leaves this packet alone; it is
            // then handed back once below, from the arguments, because the entry has been wiped by
            // then.
            rtp->buffer = nullptr;
            FecDecoderAutoReleaseFullBlock(object, fecObject);
            ClearRtp(object, rtp);
            ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, packet, applicationHandle);
            return QL_RTPFEC_LISTS;
        }
        // The cast makes a packet before the base a large offset: base 10 and packet 9 give 65535,
        // which the range test refuses. Without it the difference would be negative.
        const std::uint16_t offset = static_cast<std::uint16_t>(sequenceNumber - fecObject->snBase);
        if (offset >= kQlFecMaxMediaPerBlock) {
            QL_LOG_ERROR(Log(), "Rtp sn=%d is really too large (baseSN=%d)", sequenceNumber, fecObject->snBase);
            rtp->buffer = nullptr;
            ClearRtp(object, rtp);
            ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, packet, applicationHandle);
            return QL_RTPFEC_LIMIT;
        }
        SetReceived(fecObject, offset);
        last = fecObject;
        ++numFec;
    }
    // The block is finished when its media packets are all there and this one is linked to as many
    // FEC packets as the block has. With rsFecCount 2 and one FEC packet here, the block stays
    // until the second arrives.
    if (object->coder.mode == 1 && numFec > 0 && AllReceived(last) &&
        numFec == last->fields.rsFecCount) {
        FecDecoderAutoReleaseFullBlock(object, last);
    }
    return 0;
}

// The restore check for media packet m: 0 with the FEC object to restore from, or -13 with the
// status that says why not.
int FecDecoderCheckRestore(DecoderObject* object, std::uint16_t m, std::uint32_t* status, FecObject** use)
{
    *status = QL_RTPFEC_RESTORABLE;
    // The occupant may belong to another number. It is released with its block whatever the mode,
    // which leaves the entry empty, so this call then ends as not restorable.
    RtpObject* rtp = EntryOf(object, m);
    if (rtp->inUse != 0 && rtp->sequenceNumber != m) {
        ReleaseSlot(object, rtp, true);
    }
    // Reported as a non-zero result although nothing is wrong; callers look at the status before
    // they treat the result as a failure.
    if (rtp->buffer != nullptr) {
        QL_LOG_INFO(Log(), "FecDecoderCheckRestore: RTP packet with SN=%d found", m);
        *status = QL_RTPFEC_RECEIVED;
        return QL_RTPFEC_LISTS;
    }
    // Without a link no FEC packet seen so far names m, or those that did have been released.
    void* firstRecord = ListHead(object->fecListPool, rtp->fecList);
    if (firstRecord == nullptr) {
        QL_LOG_INFO(Log(), "FecDecoderCheckRestore: cannot restore packet=%d, no FEC packet found", m);
        *status = QL_RTPFEC_NOT_RESTORABLE;
        return QL_RTPFEC_LISTS;
    }
    std::uint32_t count = 0;
    FecObject* last = nullptr;
    for (void* record = firstRecord; record != nullptr; record = ListNext(object->fecListPool, rtp->fecList, record)) {
        last = ListValue<FecObject>(record);
        ++count;
    }
    // Each FEC packet can make up for one missing media packet. With 10 protected and 8 received,
    // two FEC packets give 2 + 8 = 10 and pass; one gives 9 and is refused.
    if (count + last->receivedCount < last->protectedCount) {
        QL_LOG_INFO(Log(), "FecDecoderCheckRestore: cannot restore packet=%d, not enough packets received", m);
        *status = QL_RTPFEC_NOT_RESTORABLE;
        return QL_RTPFEC_LISTS;
    }
    *use = ListValue<FecObject>(firstRecord);
    return 0;
}

// RTP header bytes 0-7 as the FEC packet's recovery fields give them.
void FecHeaderBytes(const FecObject* fecObject, std::uint8_t* out)
{
    // Puts the recovery fields where an RTP header has the fields they recover, so that header
    // bytes and recovery bytes can be combined column by column.
    out[0] = fecObject->fields.headerRecovery[0];
    out[1] = fecObject->fields.headerRecovery[1];
    // Fills the place of the sequence number. What the decoding yields there is thrown away,
    // because WriteRestoredHeader writes m over it.
    QlWriteBe16(out + 2, fecObject->fields.snBase);
    std::memcpy(out + 4, fecObject->fields.tsRecovery, 4);
}

// The 12-byte header of restored packet m: version 2, P, X and CC of byte0, M and PT of byte1, m,
// the timestamp and the SSRC.
void WriteRestoredHeader(std::uint8_t* packet, std::uint8_t byte0, std::uint8_t byte1, std::uint16_t m,
                         const std::uint8_t* timestamp, const std::uint8_t* ssrc)
{
    // The recovered version bits are masked out and set to 2: a recovered 0x10 becomes 0x90,
    // version 2 with the X bit kept.
    packet[0] = static_cast<std::uint8_t>(0x80 | (byte0 & 0x3F));
    packet[1] = byte1;
    QlWriteBe16(packet + 2, m);
    // The Reed-Solomon path decodes straight into the packet and passes packet + 4 as the
    // timestamp, so source and target can be the same bytes.
    std::memmove(packet + 4, timestamp, 4);
    std::memcpy(packet + 8, ssrc, 4);
}

// fecDecoderBuildRtpRestoreArrays: the media columns of m's block by their offset, m's own
// column in the caller's packet. The erasures are the absent offsets.
int BuildRtpRestoreArrays(DecoderObject* object, const FecObject* fecObject, std::uint16_t m, std::uint8_t* packet,
                          std::uint16_t capacity, std::uint32_t protectedCount, std::uint32_t* numErasures,
                          const std::uint8_t** ssrc)
{
    if (fecObject->rtpList == nullptr) {
        QL_LOG_ERROR(Log(), "fecDecoderBuildRtpRestoreArrays no RTP list for FEC packet %d", fecObject->sequenceNumber);
        return QL_RTPFEC_NO_OBJECT;
    }
    // Indexed by offset because a packet's column is fixed by its place in the block, while the
    // list holds the packets in the order they were linked.
    RtpObject* byOffset[kQlFecMaxMediaPerBlock] = {};
    std::uint32_t present = 0;
    for (void* record = ListHead(object->rtpListPool, fecObject->rtpList); record != nullptr;
         record = ListNext(object->rtpListPool, fecObject->rtpList, record)) {
        RtpObject* rtp = ListValue<RtpObject>(record);
        if (rtp->buffer == nullptr) {
            continue;
        }
        // One place less than the maximum, since m itself has to be absent from any block that is
        // restored.
        if (++present >= kQlFecMaxMediaPerBlock) {
            QL_LOG_ERROR(Log(), "fecDecoderBuildRtpRestoreArrays too many RTP packets in block for FEC packet %d",
                         fecObject->sequenceNumber);
            return QL_RTPFEC_TOO_LARGE;
        }
        // The columns are offsets 0 to protectedCount - 1, so the mask has to run without gaps
        // from the base. A mask with bits 0, 1 and 3 has a count of 3, and a present packet at
        // offset 3 is refused.
        const std::uint16_t offset = static_cast<std::uint16_t>(rtp->sequenceNumber - fecObject->snBase);
        if (offset >= kQlFecMaxMediaPerBlock || offset >= protectedCount) {
            QL_LOG_ERROR(Log(), "fecDecoderRtpListToArray rtp Index too big %d", offset);
            return QL_RTPFEC_TOO_LARGE;
        }
        if (byOffset[offset] != nullptr) {
            QL_LOG_ERROR(Log(), "fecDecoderRtpListToArray Got two RTP packets with same index %d", offset);
            return QL_RTPFEC_INCONSISTENT;
        }
        byOffset[offset] = rtp;
        if (*ssrc == nullptr) {
            *ssrc = rtp->buffer + 8;
        }
    }
    // The same range rule for the packet to restore, which also keeps missing a valid index into
    // byOffset.
    const std::uint16_t missing = static_cast<std::uint16_t>(m - fecObject->snBase);
    if (missing >= kQlFecMaxMediaPerBlock || missing >= protectedCount) {
        QL_LOG_ERROR(Log(), "fecDecoderBuildRtpRestoreArrays wrong RTP index in mask for RTP packet %d, fec SN base is %d",
                     m, fecObject->snBase);
        return QL_RTPFEC_FAILED;
    }
    if (byOffset[missing] != nullptr) {
        QL_LOG_ERROR(Log(), "fecDecoderBuildRtpRestoreArrays RTP packet %d already exist", m);
        return QL_RTPFEC_FAILED;
    }
    *numErasures = 0;
    // Builds one column per offset: a present packet is used in place, an absent one gets a
    // writable buffer and an erasure entry.
    for (std::uint32_t offset = 0; offset < protectedCount; ++offset) {
        const RtpObject* rtp = byOffset[offset];
        g_engine->rtpPresent[offset] = rtp != nullptr;
        if (rtp != nullptr) {
            g_engine->rtpData[offset] = rtp->buffer;
            g_engine->rtpLengths[offset] = rtp->length;
            g_engine->rtpHandles[offset] = rtp->handle;
            // The coded length excludes the fixed header: a 172-byte packet counts as 160, bytes
            // 0x00 and 0xA0.
            QlWriteBe16(g_engine->rtpLengthValues[offset], static_cast<std::uint16_t>(rtp->length - kQlRtpHeaderLength));
            continue;
        }
        // Tested before the write below, since rtpErasures has room for kQlRSMaxErasures entries.
        if (*numErasures == kQlRSMaxErasures) {
            QL_LOG_ERROR(Log(), "fecDecoderBuildRtpRestoreArrays too many RTP packets to restore while restoring packet %d",
                         m);
            return QL_RTPFEC_CANNOT;
        }
        g_engine->rtpErasures[(*numErasures)++] = offset;
        // Only m's column is decoded straight into the caller's packet; the other missing packets
        // are solved along with it but land in scratch.
        g_engine->rtpData[offset] = offset == missing ? packet : g_engine->rtpScratch[offset];
        g_engine->rtpLengths[offset] = offset == missing ? capacity : kScratchSize;
        g_engine->rtpHandles[offset] = nullptr;
        // For m this clears the caller's buffer over its full capacity, so all of those bytes must
        // be writable.
        std::memset(g_engine->rtpData[offset], 0, g_engine->rtpLengths[offset]);
        std::memset(g_engine->rtpLengthValues[offset], 0, 2);
    }
    return 0;
}

// Restores media packet m of a Reed-Solomon block into packet: header, length, then payload.
int restoreRTPRS(DecoderObject* object, RtpObject* entry, std::uint16_t m, std::uint8_t* packet,
                 std::uint16_t capacity, std::uint16_t* payloadLength, std::uint32_t* restored)
{
    if (entry->fecList == nullptr) {
        QL_LOG_ERROR(Log(), "restoreRTPRS no FEC list for packet %d", m);
        return QL_RTPFEC_NO_OBJECT;
    }
    // Sorted by rsIndex because a FEC packet's position in the codeword is its index in the block,
    // not its place in the list.
    FecObject* byIndex[kQlFecMaxFecPerBlock] = {};
    FecObject* first = nullptr;
    std::uint32_t present = 0;
    for (void* record = ListHead(object->fecListPool, entry->fecList); record != nullptr;
         record = ListNext(object->fecListPool, entry->fecList, record)) {
        FecObject* fecObject = ListValue<FecObject>(record);
        if (fecObject->data == nullptr) {
            continue;
        }
        // Checks rsIndex before it is used as a subscript in the next test.
        if (present >= kQlFecMaxFecPerBlock || fecObject->fields.rsIndex >= kQlFecMaxFecPerBlock) {
            QL_LOG_ERROR(Log(), "restoreRTPRS too many protecting FEC packets for packet %d", m);
            return QL_RTPFEC_TOO_LARGE;
        }
        if (byIndex[fecObject->fields.rsIndex] != nullptr) {
            QL_LOG_ERROR(Log(), "restoreRTPRS Got two FEC packets with same index %d", fecObject->fields.rsIndex);
            return QL_RTPFEC_INCONSISTENT;
        }
        // The FEC packets of one block agree on its shape.
        if (first != nullptr &&
            (fecObject->fields.rsFecCount != first->fields.rsFecCount || fecObject->snBase != first->snBase ||
             fecObject->protectedCount != first->protectedCount || fecObject->fields.lBit != first->fields.lBit)) {
            QL_LOG_ERROR(Log(), "restoreRTPRS FEC packets of packet %d disagree on their block", m);
            return QL_RTPFEC_INCONSISTENT;
        }
        byIndex[fecObject->fields.rsIndex] = fecObject;
        // The first FEC packet found sets the shape of the block; the later ones are compared with
        // it above.
        first = first != nullptr ? first : fecObject;
        ++present;
    }
    if (first == nullptr) {
        QL_LOG_ERROR(Log(), "restoreRTPRS No FEC packets for restoring packet %d", m);
        return QL_RTPFEC_CANNOT;
    }
    // From here on r parity and protectedCount data columns make up a codeword of r +
    // protectedCount symbols.
    const std::uint32_t r = first->fields.rsFecCount;
    const std::uint32_t protectedCount = first->protectedCount;
    const std::size_t payloadStart = QlFecPayloadStart(first->fields.lBit, first->fields.eBit);
    // Parity columns exist for indices below r only; a packet beyond them would otherwise be
    // counted in present but left out of the decoding.
    for (std::uint32_t index = r; index < kQlFecMaxFecPerBlock; ++index) {
        if (byIndex[index] != nullptr) {
            QL_LOG_ERROR(Log(), "restoreRTPRS too many protecting FEC packets for packet %d", m);
            return QL_RTPFEC_TOO_LARGE;
        }
    }
    std::uint32_t numFecErasures = 0;
    // Present FEC packets supply their recovery fields and payload. The gaps become erasures with
    // zeroed columns, which QlFecRSDecode neither reads as input nor writes.
    for (std::uint32_t index = 0; index < r; ++index) {
        const FecObject* fecObject = byIndex[index];
        if (fecObject != nullptr) {
            FecHeaderBytes(fecObject, g_engine->fecHeaders[index]);
            std::memcpy(g_engine->fecLengthRecovery[index], fecObject->fields.lengthRecovery, 2);
            g_engine->fecData[index] = fecObject->data + payloadStart;
            g_engine->fecLengths[index] = static_cast<std::uint32_t>(fecObject->length - payloadStart);
            continue;
        }
        if (numFecErasures == kQlRSMaxErasures) {
            QL_LOG_ERROR(Log(), "restoreRTPRS too many FEC packets to restore while restoring packet %d", m);
            return QL_RTPFEC_CANNOT;
        }
        g_engine->fecErasures[numFecErasures++] = index;
        std::memset(g_engine->fecScratch[index], 0, kScratchSize);
        std::memset(g_engine->fecHeaders[index], 0, 8);
        std::memset(g_engine->fecLengthRecovery[index], 0, 2);
        g_engine->fecData[index] = g_engine->fecScratch[index];
        g_engine->fecLengths[index] = 0;
    }
    std::uint32_t numRtpErasures = 0;
    const std::uint8_t* ssrc = nullptr;
    int result = BuildRtpRestoreArrays(object, first, m, packet, capacity, protectedCount, &numRtpErasures, &ssrc);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "restoreRTPRS fecDecoderBuildRtpRestoreArrays failed, ql= %d", result);
        return result;
    }
    // Cross-checks the two ways of counting what is missing. With r = 2, 10 protected, 1 FEC and 9
    // media packets present, 1 + 1 erasures must equal 12 - 10.
    const std::uint32_t numRtpPresent = protectedCount - numRtpErasures;
    if (numRtpErasures + numFecErasures != (r + protectedCount) - (present + numRtpPresent)) {
        QL_LOG_ERROR(Log(),
                     "restoreRTPRS numRTPPacketsToRepair %d +  numFecPacketsToRepair %d is different from numProtectedRtpPackets %d minus numReceivedRtpPackets %d",
                     static_cast<int>(numRtpErasures), static_cast<int>(numFecErasures),
                     static_cast<int>(protectedCount), static_cast<int>(numRtpPresent));
        return QL_RTPFEC_FAILED;
    }
    QlFecRSWork work{};
    // The columns are set up three times with the same erasures: 8 header bytes, 2 length bytes,
    // then the payload. The length has to be solved before the payload, because m's payload column
    // is cut to it.
    std::uint8_t* parity[kQlFecMaxFecPerBlock];
    std::uint32_t parityLengths[kQlFecMaxFecPerBlock];
    std::uint8_t* data[kQlFecMaxMediaPerBlock];
    std::uint32_t dataLengths[kQlFecMaxMediaPerBlock];

    // The header: bytes 0-7 of every packet (the sequence numbers ride along and are replaced).
    for (std::uint32_t index = 0; index < r; ++index) {
        parity[index] = g_engine->fecHeaders[index];
        parityLengths[index] = 8;
    }
    for (std::uint32_t offset = 0; offset < protectedCount; ++offset) {
        // Points at the start of each packet: present ones are read, and the solved bytes of a
        // missing one are written into the caller's packet or a scratch row.
        data[offset] = g_engine->rtpData[offset];
        dataLengths[offset] = 8;
    }
    result = QlFecRSDecode(&work, nullptr, nullptr, r, parity, parityLengths, protectedCount, data, dataLengths,
                           numRtpErasures, g_engine->rtpErasures, numFecErasures, g_engine->fecErasures);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "restoreRTPRS QlFecRSDecode for RTP header failed, ql= %d", result);
        return result;
    }
    // The payload length.
    for (std::uint32_t index = 0; index < r; ++index) {
        parity[index] = g_engine->fecLengthRecovery[index];
        parityLengths[index] = 2;
    }
    for (std::uint32_t offset = 0; offset < protectedCount; ++offset) {
        // Present pairs hold known lengths; those of the erased offsets were zeroed and are
        // overwritten by the decoding.
        data[offset] = g_engine->rtpLengthValues[offset];
        dataLengths[offset] = 2;
    }
    result = QlFecRSDecode(&work, nullptr, nullptr, r, parity, parityLengths, protectedCount, data, dataLengths,
                           numRtpErasures, g_engine->rtpErasures, numFecErasures, g_engine->fecErasures);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "restoreRTPRS QlFecRSDecode for length failed, ql= %d", result);
        return result;
    }
    // In range, as BuildRtpRestoreArrays has already refused an m outside the block.
    const std::uint16_t missing = static_cast<std::uint16_t>(m - first->snBase);
    *payloadLength = QlReadBe16(g_engine->rtpLengthValues[missing]);
    // Without a media packet of the block, the stream's SSRC is the FEC packets'.
    WriteRestoredHeader(packet, packet[0], packet[1], m, packet + 4, ssrc != nullptr ? ssrc : first->ssrc);
    // The payloads, m's cut to its length (and to the buffer).
    for (std::uint32_t index = 0; index < r; ++index) {
        // A FEC payload can be longer than some media payloads; shorter columns count as 0 past
        // their end, so the lengths need not match.
        parity[index] = g_engine->fecData[index];
        parityLengths[index] = g_engine->fecLengths[index];
    }
    for (std::uint32_t offset = 0; offset < protectedCount; ++offset) {
        data[offset] = g_engine->rtpData[offset] + kQlRtpHeaderLength;
        if (offset == missing) {
            // A capacity of 100 leaves 88 bytes of payload. A longer recovered length is cut for
            // the decoding only; *payloadLength keeps the full value, by which RestorePacket
            // notices that the packet does not fit.
            const std::uint32_t room = capacity > kQlRtpHeaderLength ? capacity - kQlRtpHeaderLength : 0;
            dataLengths[offset] = *payloadLength < room ? *payloadLength : room;
        } else if (!g_engine->rtpPresent[offset]) {
            dataLengths[offset] = 0;  // another missing packet: its symbols are solved for, not kept
        } else {
            dataLengths[offset] = g_engine->rtpLengths[offset] - kQlRtpHeaderLength;
        }
    }
    // The caller's coder replaces the built-in one for the payload alone; header and length are
    // decoded here in both cases.
    if (object->coder.externalCoder == nullptr) {
        result = QlFecRSDecode(&work, nullptr, nullptr, r, parity, parityLengths, protectedCount, data, dataLengths,
                               numRtpErasures, g_engine->rtpErasures, numFecErasures, g_engine->fecErasures);
        if (result != 0) {
            QL_LOG_ERROR(Log(), "restoreRTPRS QlFecRSDecode for payload failed, ql= %d", result);
            return result;
        }
        *restored = 1;
        return 0;
    }
    // Stays 0 unless the external coder sets it. Any value but 1 leaves *restored at 0 with a
    // result of 0, and RestorePacket then hands the buffer back as not restored.
    std::uint32_t done = 0;
    result = object->coder.externalCoder(object->coder.applicationContext, QL_RTPFEC_CODER_RS, r, parity, parityLengths,
                                   g_engine->fecHandles, protectedCount, data, dataLengths, g_engine->rtpHandles,
                                   &done);
    if (result != 0) {
        QL_LOG_ERROR(Log(), "restoreRTPRS external RS decoding for payload failed, ql= %d", result);
        return result;
    }
    *restored = done == 1 ? 1 : 0;
    return 0;
}

// Rebuilds the header and the payload length of m, for a Reed-Solomon block the payload as well.
// packet must have room for the header, which both callers check first.
int RestoreHeaderLocked(DecoderObject* object, std::uint16_t m, std::uint16_t capacity, std::uint8_t* packet,
                        std::uint16_t* payloadLength, std::uint32_t* status, std::uint32_t* restored)
{
    QL_LOG_DEBUG(Log(), "Trying to restore header for RTP packet %d ", m);
    FecObject* fecObject = nullptr;
    const int check = FecDecoderCheckRestore(object, m, status, &fecObject);
    RtpObject* entry = EntryOf(object, m);
    // Has to come before the test of check, which is non-zero for a packet that is already here.
    // The stored header is copied and the call succeeds; the status tells the caller why.
    if (*status == QL_RTPFEC_RECEIVED) {
        std::memcpy(packet, entry->buffer, kQlRtpHeaderLength);
        *payloadLength = static_cast<std::uint16_t>(entry->length - kQlRtpHeaderLength);
        QL_LOG_INFO(Log(), "QlRtpFecDecoderRestoreHeader: RTP packet was already received");
        return 0;
    }
    if (check != 0) {
        return check;
    }
    if (fecObject->fields.rsFecCount == 0) {
        QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestoreHeader: ZERO protecting FECs are marked in FEC SN %d",
                     fecObject->sequenceNumber);
        return QL_RTPFEC_INCONSISTENT;
    }
    // More than one FEC packet per block means Reed-Solomon, exactly one means XOR. Only the first
    // kind uses the shared arrays and so needs restoreMutex.
    if (fecObject->fields.rsFecCount > 1) {
        QlMutexLock(&g_engine->restoreMutex, nullptr);
        const int result = restoreRTPRS(object, entry, m, packet, capacity, payloadLength, restored);
        QlMutexUnlock(&g_engine->restoreMutex, nullptr);
        if (result != 0) {
            *status = QL_RTPFEC_DECODE_FAILED;
        }
        return result;
    }
    if (fecObject->data == nullptr) {
        *status = QL_RTPFEC_DECODE_FAILED;
        return QL_RTPFEC_FAILED;
    }
    if (fecObject->rtpList == nullptr) {
        QL_LOG_ERROR(Log(), "pFecObj->hRtpObjList is NULL ");
        return QL_RTPFEC_NO_LIST;
    }
    // XOR recovery: the FEC bytes XORed with those of the present packets leave the bytes of the
    // missing one. For payload lengths 160, 100 and 40 the recovery value is 236; 236 ^ 160 ^ 40
    // gives back 100.
    std::uint8_t header[8];
    FecHeaderBytes(fecObject, header);
    // Works on a copy, so the stored fields stay usable for another restore call.
    std::uint8_t length[2] = {fecObject->fields.lengthRecovery[0], fecObject->fields.lengthRecovery[1]};
    const std::uint8_t* ssrc = nullptr;  // of a media packet of the block, else the FEC packet's
    for (void* record = ListHead(object->rtpListPool, fecObject->rtpList); record != nullptr;
         record = ListNext(object->rtpListPool, fecObject->rtpList, record)) {
        const RtpObject* rtp = ListValue<RtpObject>(record);
        if (rtp->buffer == nullptr) {
            continue;
        }
        // Stops before the SSRC, for which there are no recovery bytes; it is copied from a packet
        // of the same stream instead.
        for (int i = 0; i < 8; ++i) {
            header[i] ^= rtp->buffer[i];
        }
        std::uint8_t value[2];
        QlWriteBe16(value, static_cast<std::uint16_t>(rtp->length - kQlRtpHeaderLength));
        length[0] ^= value[0];
        length[1] ^= value[1];
        if (ssrc == nullptr) {
            ssrc = rtp->buffer + 8;
        }
    }
    WriteRestoredHeader(packet, header[0], header[1], m, header + 4, ssrc != nullptr ? ssrc : fecObject->ssrc);
    *payloadLength = QlReadBe16(length);
    // *restored is left alone here, because an XOR block still needs the payload step to be
    // complete.
    return 0;
}

// Second half of a restore. It runs the check again, so it does not depend on state kept from the
// header step beyond the payload length the caller passes in.
int RestorePayloadLocked(DecoderObject* object, std::uint16_t m, std::uint8_t* payload, std::uint16_t payloadLength,
                         std::uint32_t* status, std::uint32_t* restored)
{
    QL_LOG_DEBUG(Log(), "Trying to restore payload for RTP packet %d ", m);
    // A length of 0 is refused as well, so RestorePacket ends with this result when the recovered
    // payload length is 0.
    if (payloadLength == 0 || payload == nullptr) {
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    FecObject* fecObject = nullptr;
    const int check = FecDecoderCheckRestore(object, m, status, &fecObject);
    if (*status == QL_RTPFEC_RECEIVED) {
        const RtpObject* entry = EntryOf(object, m);
        // Copies no more than the caller's length and no more than the stored packet has.
        const std::uint32_t available = entry->length - kQlRtpHeaderLength;
        std::memcpy(payload, entry->buffer + kQlRtpHeaderLength, available < payloadLength ? available : payloadLength);
        *restored = 1;
        QL_LOG_INFO(Log(), "QlRtpFecDecoderRestorePayload: RTP packet was already received");
        return 0;
    }
    if (check != 0) {
        if (*status == QL_RTPFEC_NOT_RESTORABLE) {
            QL_LOG_INFO(Log(), "QlRtpFecDecoderRestorePayload: FEC packet was not found for restoring RTP packet=%d", m);
        }
        return check;
    }
    if (fecObject->fields.rsFecCount == 0) {
        QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestorePayload: ZERO protecting FECs are marked in FEC SN %d",
                     fecObject->sequenceNumber);
        return QL_RTPFEC_INCONSISTENT;
    }
    // Leaves payload and *restored as they are: restoreRTPRS has set both, and clearing the buffer
    // here would destroy the result.
    if (fecObject->fields.rsFecCount > 1) {
        return 0;  // the header step rebuilt the whole packet
    }
    if (fecObject->rtpList == nullptr || fecObject->data == nullptr) {
        *status = QL_RTPFEC_DECODE_FAILED;
        QL_LOG_INFO(Log(), "QlRtpFecDecoderRestorePayload: XOR operation failed for restoring packet =%d", m);
        return QL_RTPFEC_NO_OBJECT;
    }
    // The FEC payload runs from its start to the FEC part's end; every XOR stays within the
    // bytes that arrived.
    const std::size_t start = QlFecPayloadStart(fecObject->fields.lBit, fecObject->fields.eBit);
    const std::size_t fecPayload = fecObject->length > start ? fecObject->length - start : 0;
    // Zero does not change an XOR, so positions past the end of the FEC payload behave as if it
    // were padded with zeros.
    std::memset(payload, 0, payloadLength);
    std::memcpy(payload, fecObject->data + start, fecPayload < payloadLength ? fecPayload : payloadLength);
    for (void* record = ListHead(object->rtpListPool, fecObject->rtpList); record != nullptr;
         record = ListNext(object->rtpListPool, fecObject->rtpList, record)) {
        const RtpObject* rtp = ListValue<RtpObject>(record);
        if (rtp->buffer == nullptr) {
            continue;
        }
        // Shorter packets take part with the bytes they have: with 100 bytes to restore, a payload
        // of 60 is XORed into the first 60.
        const std::uint32_t available = rtp->length - kQlRtpHeaderLength;
        const std::uint32_t count = available < payloadLength ? available : payloadLength;
        for (std::uint32_t i = 0; i < count; ++i) {
            payload[i] ^= rtp->buffer[kQlRtpHeaderLength + i];
        }
    }
    *restored = 1;
    return 0;
}

// Stops at the first failure and leaves what was built so far. DestroyObjectTables tells the
// finished parts by their non-null pointers and mutexesBuilt, so the object has to come in zeroed.
bool ObjectTablesAlloc(DecoderObject* object, std::uint16_t rtpTableSize, std::uint16_t fecTableSize)
{
    if (QlMutexConstruct(&object->coder.mutex, nullptr) != 0) {
        QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to allocate decoder Mutex");
        return false;
    }
    object->coder.mutexesBuilt = 1;
    // Room for the worst case, every FEC entry linked to every media entry: 16 by 256 entries need
    // 4096 links in each pool. The cast widens the product, which could overflow int for two large
    // 16-bit sizes.
    const std::uint32_t elements = static_cast<std::uint32_t>(fecTableSize) * rtpTableSize;
    object->rtpListPool = RLIST_PoolListConstruct(elements, fecTableSize, sizeof(void*), nullptr, "RTP_LIST");
    if (object->rtpListPool == nullptr) {
        QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to allocate memory for RTP list pool");
        return false;
    }
    object->fecListPool = RLIST_PoolListConstruct(elements, rtpTableSize, sizeof(void*), nullptr, "FEC_LIST");
    if (object->fecListPool == nullptr) {
        QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to allocate memory for FEC list pool");
        return false;
    }
    void* memory = nullptr;
    if (QlMemoryAlloc(nullptr, sizeof(FecObject) * fecTableSize, nullptr, &memory) != 0) {
        QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to allocate memory for Fec table");
        return false;
    }
    object->fecTable = static_cast<FecObject*>(memory);
    // All zero is the empty state: no packet, not in use, counts at 0. The list handle added next
    // is the one field that ClearFec keeps.
    std::memset(object->fecTable, 0, sizeof(FecObject) * fecTableSize);
    for (std::uint16_t index = 0; index < fecTableSize; ++index) {
        object->fecTable[index].rtpList = RLIST_ListConstruct(object->rtpListPool);
        if (object->fecTable[index].rtpList == nullptr) {
            QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to FecDecoderFecObjInit");
            return false;
        }
    }
    if (QlMemoryAlloc(nullptr, sizeof(RtpObject) * rtpTableSize, nullptr, &memory) != 0) {
        QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to allocate memory for Rtp table");
        return false;
    }
    object->rtpTable = static_cast<RtpObject*>(memory);
    std::memset(object->rtpTable, 0, sizeof(RtpObject) * rtpTableSize);
    for (std::uint16_t index = 0; index < rtpTableSize; ++index) {
        // One list per media entry, the back list of the FEC entries' lists; the pool was built
        // for rtpTableSize lists.
        object->rtpTable[index].fecList = RLIST_ListConstruct(object->fecListPool);
        if (object->rtpTable[index].fecList == nullptr) {
            QL_LOG_ERROR(Log(), "FecDecoderAlloc: Failed to FecDecoderRtpObjInit");
            return false;
        }
    }
    return true;
}

// Also takes an object that ObjectTablesAlloc gave up on halfway, hence the tests. It hands no
// packets back; ReleaseEverything does that while the tables still exist.
void DestroyObjectTables(DecoderObject* object)
{
    if (object->fecTable != nullptr) {
        QlMemoryFree(object->fecTable, nullptr);
    }
    if (object->rtpTable != nullptr) {
        QlMemoryFree(object->rtpTable, nullptr);
    }
    RLIST_PoolListDestruct(object->fecListPool);
    RLIST_PoolListDestruct(object->rtpListPool);
    // Destroying a mutex that was not constructed would be an error, so the flag decides.
    if (object->coder.mutexesBuilt != 0) {
        QlMutexDestruct(&object->coder.mutex, nullptr);
    }
    std::memset(object, 0, sizeof *object);
}

// restoreMutex belongs to this Engine and not to the common base, so it is destroyed here, while
// the engine still exists, before the common teardown.
void FreeEngine(Engine* engine)
{
    QlMutexDestruct(&engine->restoreMutex, nullptr);
    fec::DeleteEngine(engine, DestroyObjectTables);
}

// Hands back every held packet, one per call, and clears the object's tables.
void ReleaseEverything(DecoderObject* object)
{
    // Media entries first. Clearing each unlinks it from its FEC entries, so their lists are empty
    // when the second loop reaches them. Entries without a packet are cleared too, as they may be
    // reserved places.
    for (std::uint16_t index = 0; index < g_engine->rtpTableSize; ++index) {
        RtpObject* rtp = &object->rtpTable[index];
        if (rtp->buffer != nullptr) {
            ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, rtp->buffer, rtp->handle);
        }
        ClearRtp(object, rtp);
    }
    for (std::uint16_t index = 0; index < g_engine->fecTableSize; ++index) {
        FecObject* fecObject = &object->fecTable[index];
        if (fecObject->data != nullptr) {
            ReleaseOne(object->coder.releaseFecPackets, object->coder.applicationContext, fecObject->data, fecObject->handle);
        }
        ClearFec(object, fecObject);
    }
}

}  // namespace

int QlRtpFecDecoderEngineAlloc(const QlRtpFecEngineConfig* config)
{
    Engine* engine = nullptr;
    const int result =
        fec::NewEngine(g_engine, config, "QLFECDecoderlog%p.txt", "QLFECDECODER", "FEC DECODER LOG", &engine);
    if (result != 0) {
        return result;
    }
    // Must come before BuildEngineObjects, which is given FreeEngine, and FreeEngine destroys this
    // mutex.
    QlMutexConstruct(&engine->restoreMutex, nullptr);
    // The common code is driven by the hooks passed here: the tables of one object, the decoder's
    // Reed-Solomon tables and the teardown.
    return fec::BuildEngineObjects(g_engine, engine, ObjectTablesAlloc, QlFecRSDecoderInit, FreeEngine);
}

int QlRtpFecDecoderEngineDealloc()
{
    return fec::DeallocEngine(g_engine, FreeEngine);
}

// Returns 64 bits so that a handle and a negative result cannot be confused: unique id 0x8001 with
// index 2 makes 0x80010002, which would be negative as a 32-bit int.
std::int64_t QlRtpFecDecoderConstruct(const QlRtpFecCoderConfig* config, void* applicationContext)
{
    if (g_engine == nullptr) {
        return QL_RTPFEC_FAILED;
    }
    return fec::ConstructCoder(g_engine, g_engine->objects, config, 0, applicationContext,
                               "FecDecoderConstruct: Failed to find available decoder object");
}

int QlRtpFecDecoderDestruct(std::uint32_t handle)
{
    static constexpr fec::DestructRefusals kRefusals{
        "QlRtpFecDecoderDestruct: FEC decoder handle %d is not valid",
        "QlRtpFecDecoderDestruct: FEC decoder with handle %d is not in use",
        "QlRtpFecDecoderDestruct: unique id of FEC decoder with handle %d is not correct",
        QL_RTPFEC_BAD_ARGUMENT,
    };
    // ReleaseEverything is passed along so that the packets this decoder still holds go back to
    // the caller.
    return fec::DestructCoder(g_engine, g_engine != nullptr ? g_engine->objects : nullptr, handle, kRefusals,
                              ReleaseEverything);
}

// Until AddRtpLocked is called the packet stays with the caller, and the refusals up to there are
// results for which QlRtpFecCallerKeepsPacket is true. After that the engine is answerable for it.
int QlRtpFecDecoderAddReceivedRtpPacket(std::uint32_t handle, std::uint8_t* packet,
                                        QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length,
                                        std::uint16_t sequenceNumber)
{
    int result = 0;
    DecoderObject* object = LockObject(handle, "QlRtpFecDecoderAddReceivedRtpPacket", &result);
    if (object == nullptr) {
        return result;
    }
    QL_LOG_ENTER(Log(), "QlRtpFecDecoderAddReceivedRtpPacket");
    // A packet without a whole RTP header cannot take part in a restore.
    if (packet == nullptr || length < kQlRtpHeaderLength) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    result = AddRtpLocked(object, packet, applicationHandle, length, sequenceNumber);
    QL_LOG_LEAVE(Log(), "QlRtpFecDecoderAddReceivedRtpPacket");
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return result;
}

// Stores a FEC packet and links it with an entry for every media packet in its mask, present or
// not. A block that is complete by then is released before the call returns.
int QlRtpFecDecoderAddReceivedFecPacket(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint8_t* data,
                                        QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length,
                                        std::uint32_t* reedSolomon, std::uint8_t* fecPacketsInBlock,
                                        std::uint32_t ssrc)
{
    int result = 0;
    DecoderObject* object = LockObject(handle, "QlRtpFecDecoderAddReceivedFecPacket", &result);
    if (object == nullptr) {
        return result;
    }
    QL_LOG_ENTER(Log(), "QlRtpFecDecoderAddReceivedFecPacket");
    QL_LOG_DEBUG(Log(), "Received FEC packet %d ", sequenceNumber);
    QlFecFields fields{};
    // Headers that do not fit the part, or a block shape the restore arrays cannot hold, are
    // refused: the caller keeps the packet.
    if (data == nullptr || length == 0 || !QlFecReadHeaders(data, length, &fields) || fields.rsFecCount == 0 ||
        fields.rsFecCount > kQlFecMaxFecPerBlock || fields.rsIndex >= fields.rsFecCount) {
        // This result leaves the packet with the caller; nothing has been stored yet. The limits
        // tested above are the ones restoreRTPRS needs for its arrays.
        QL_LOG_ERROR(Log(), "QlRtpFecDecoderAddReceivedFecPacket: FEC packet with SN %d is malformed", sequenceNumber);
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    FecObject* fecObject = &object->fecTable[sequenceNumber % g_engine->fecTableSize];
    if (fecObject->data != nullptr) {
        // The stored copy stays and the new one goes back, the opposite of a repeated media
        // packet: the stored one already carries the links and the received mask.
        if (fecObject->sequenceNumber == sequenceNumber) {
            QL_LOG_WARN(Log(), "QlRtpFecDecoderAddReceivedFecPacket: duplicate FEC packet with SN %d", sequenceNumber);
            QlMutexUnlock(&object->coder.mutex, nullptr);
            ReleaseOne(object->coder.releaseFecPackets, object->coder.applicationContext, data, applicationHandle);
            return 0;
        }
        QL_LOG_WARN(Log(), "QlRtpFecDecoderAddReceivedFecPacket: index %d is not free. releasing fecDecoderObj=%p with SN=%d",
                    static_cast<int>(sequenceNumber % g_engine->fecTableSize), static_cast<void*>(fecObject),
                    fecObject->sequenceNumber);
        // Another number holds the entry. Releasing its block clears it, so the counts and masks
        // below start from 0 and the list is empty.
        FecDecoderAutoReleaseFullBlock(object, fecObject);
    }
    fecObject->data = data;
    fecObject->length = fields.protectionLength;
    fecObject->handle = applicationHandle;
    fecObject->sequenceNumber = sequenceNumber;
    fecObject->snBase = fields.snBase;
    fecObject->fields = fields;
    // Stored in network order, ready to be copied into a restored header: 0x12345678 becomes the
    // bytes 12 34 56 78.
    QlWriteBe16(fecObject->ssrc, static_cast<std::uint16_t>(ssrc >> 16));
    QlWriteBe16(fecObject->ssrc + 2, static_cast<std::uint16_t>(ssrc));
    if (reedSolomon != nullptr) {
        *reedSolomon = fields.eBit;
    }
    if (fecPacketsInBlock != nullptr) {
        *fecPacketsInBlock = fields.rsFecCount;
    }
    // How many FEC packets the first present media packet has in its list, this one included. It
    // tells whether the whole FEC part of the block has arrived.
    std::uint32_t rememberedFecCount = 0;
    bool anyPresent = false;
    for (std::uint32_t bit = 0; bit < kQlFecMaxMediaPerBlock; ++bit) {
        if (!QlFecMaskBit(fields, bit)) {
            continue;
        }
        // The cast wraps past 65535: base 65535 with bit 2 is packet 1.
        const std::uint16_t m = static_cast<std::uint16_t>(fields.snBase + bit);
        ++fecObject->protectedCount;
        RtpObject* rtp = EntryOf(object, m);
        if (rtp->inUse != 0 && rtp->sequenceNumber != m) {
            QL_LOG_WARN(Log(), "QlRtpFecDecoderAddReceivedFecPacket: index %d is not free. releasing rtpDecoderObj=%p with SN=%d",
                        static_cast<int>(m % g_engine->rtpTableSize), static_cast<void*>(rtp), rtp->sequenceNumber);
            ReleaseSlot(object, rtp, object->coder.mode == 1);
            // With 16 media entries, bits 0 and 16 of one mask share an entry, so evicting the
            // first one's block can release the packet being added. Going on would link a cleared
            // entry.
            if (fecObject->data == nullptr) {
                // Releasing that block took this FEC packet with it (it protected the entry too).
                QlMutexUnlock(&object->coder.mutex, nullptr);
                return 0;
            }
        }
        // Reserves the place without a buffer, so that a packet arriving later finds its FEC links
        // and a restore can see that m is protected.
        if (rtp->inUse == 0) {
            rtp->inUse = 1;
            rtp->sequenceNumber = m;
        }
        rtp->offset = static_cast<std::uint8_t>(bit);
        if (ListAppend(object->fecListPool, rtp->fecList, fecObject) != 0 ||
            ListAppend(object->rtpListPool, fecObject->rtpList, rtp) != 0) {
            QL_LOG_ERROR(Log(), "QlRtpFecDecoderAddReceivedFecPacket: failed to insert element to list=%p for rtpDecoderObj=%p",
                         static_cast<void*>(rtp->fecList), static_cast<void*>(rtp));
            // The first append may have worked and the second failed; removing the link again
            // keeps the two lists paired. The block release then hands back this FEC packet too,
            // so the caller must not.
            ListRemoveValue(object->fecListPool, rtp->fecList, fecObject);
            FecDecoderAutoReleaseFullBlock(object, fecObject);
            // Frees the entry if it was merely a reserved place and no FEC packet refers to it any
            // more.
            if (rtp->buffer == nullptr && ListHead(object->fecListPool, rtp->fecList) == nullptr) {
                ClearRtp(object, rtp);
            }
            QlMutexUnlock(&object->coder.mutex, nullptr);
            return QL_RTPFEC_NO_LIST;
        }
        // Media that came before this FEC packet is counted here; media that comes later is
        // counted in AddRtpLocked.
        if (rtp->buffer != nullptr) {
            SetReceived(fecObject, bit);
            if (!anyPresent) {
                rememberedFecCount = ListCount(object->fecListPool, rtp->fecList);
                anyPresent = true;
            }
        }
    }
    // Released at once when the mask names no packet, as nothing could be restored from it, or
    // when media and FEC packets are all there. With 10 media packets present and rsFecCount 2,
    // the first FEC packet sees a count of 1 and stays, the second sees 2 and ends the block.
    if (object->coder.mode == 1 &&
        (fecObject->protectedCount == 0 ||
         (fecObject->receivedCount == fecObject->protectedCount && rememberedFecCount == fields.rsFecCount))) {
        FecDecoderAutoReleaseFullBlock(object, fecObject);
    }
    QL_LOG_LEAVE(Log(), "QlRtpFecDecoderAddReceivedFecPacket");
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return 0;
}

// Does not take the buffer over: it is neither stored nor handed back, so the caller keeps it on
// every result. The caller should set *restored beforehand, because the XOR path does not write
// it.
int QlRtpFecDecoderRestoreHeader(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint16_t capacity,
                                 QlRtpFecPacketAppHandle, std::uint8_t* packet, std::uint16_t* payloadLength,
                                 std::uint32_t* status, std::uint32_t* restored)
{
    int result = 0;
    DecoderObject* object = LockObject(handle, "QlRtpFecDecoderRestoreHeader", &result);
    if (object == nullptr) {
        return result;
    }
    if (packet == nullptr || capacity < kQlRtpHeaderLength || payloadLength == nullptr || status == nullptr ||
        restored == nullptr) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_HANDLE;
    }
    result = RestoreHeaderLocked(object, sequenceNumber, capacity, packet, payloadLength, status, restored);
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return result;
}

// Meant to follow RestoreHeader with the length that call gave. For a Reed-Solomon block it
// succeeds without writing, as the payload came with the header.
int QlRtpFecDecoderRestorePayload(std::uint32_t handle, std::uint16_t sequenceNumber, QlRtpFecPacketAppHandle,
                                  std::uint8_t* payload, std::uint16_t payloadLength, std::uint32_t* status,
                                  std::uint32_t* restored)
{
    int result = 0;
    DecoderObject* object = LockObject(handle, "QlRtpFecDecoderRestorePayload", &result);
    if (object == nullptr) {
        return result;
    }
    if (status == nullptr || restored == nullptr) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    result = RestorePayloadLocked(object, sequenceNumber, payload, payloadLength, status, restored);
    QlMutexUnlock(&object->coder.mutex, nullptr);
    return result;
}

// Restores a whole packet into a buffer the caller lends and enters it in the tables. The buffer
// then follows the rule of QlRtpFecCallerKeepsPacket: kept by the caller for those few results,
// otherwise held or handed back.
int QlRtpFecDecoderRestorePacket(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint8_t* buffer,
                                 std::uint16_t capacity, QlRtpFecPacketAppHandle applicationHandle,
                                 std::uint16_t* length, std::uint32_t* status, std::uint32_t* restored)
{
    int result = 0;
    DecoderObject* object = LockObject(handle, "QlRtpFecDecoderRestorePacket", &result);
    if (object == nullptr) {
        return result;
    }
    if (buffer == nullptr || capacity == 0 || length == nullptr || status == nullptr || restored == nullptr) {
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    QL_LOG_DEBUG(Log(), "Trying to restore RTP packet %d ", sequenceNumber);
    *status = QL_RTPFEC_RESTORABLE;
    *restored = 0;
    *length = 0;
    std::memset(buffer, 0, capacity);
    std::uint16_t payloadLength = 0;
    // Set once the outcome is decided as a failure; the steps below are then skipped and the end
    // of the function settles who gets the buffer.
    bool handBack = false;
    if (capacity < kQlRtpHeaderLength) {
        result = QL_RTPFEC_TOO_LARGE;
        handBack = true;
    } else {
        result = RestoreHeaderLocked(object, sequenceNumber, capacity, buffer, &payloadLength, status, restored);
        if (result != 0) {
            QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestorePacket: failed to restore header for packet=%d (ql=%d)",
                         sequenceNumber, result);
            handBack = true;
        }
    }
    if (!handBack && *status != QL_RTPFEC_RECEIVED) {
        // Added in 32 bits because the sum can exceed 16: a recovered length of 65530 plus 12
        // would wrap to 6 and pass the capacity test.
        const std::uint32_t total = static_cast<std::uint32_t>(payloadLength) + kQlRtpHeaderLength;
        if (total > capacity) {
            QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestorePacket: restored RTP payload is longer than allocated buffer");
            result = QL_RTPFEC_TOO_LARGE;
            handBack = true;
        } else {
            *length = static_cast<std::uint16_t>(total);
            result = RestorePayloadLocked(object, sequenceNumber, buffer + kQlRtpHeaderLength, payloadLength, status,
                                          restored);
            if (result != 0) {
                QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestorePacket: failed to restore payload for packet=%d (ql=%d)",
                             sequenceNumber, result);
                handBack = true;
            }
        }
    }
    // The packet arrived in the meantime, so the engine's copy stands and the lent buffer is not
    // needed. This counts as success with *restored at 0.
    if (!handBack && *status == QL_RTPFEC_RECEIVED) {
        *restored = 0;
        QlMutexUnlock(&object->coder.mutex, nullptr);
        ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, buffer, applicationHandle);
        return 0;
    }
    if (!handBack && *restored == 1) {
        // From here the restored packet is treated like a received one: it counts towards its FEC
        // packets, can help to restore others and can complete the block. In that case the
        // callback has the buffer back before this call returns.
        result = AddRtpLocked(object, buffer, applicationHandle, *length, sequenceNumber);
        if (result != 0) {
            // The add has handed the buffer back already.
            QL_LOG_ERROR(Log(), "QlRtpFecDecoderRestorePacket: failed to add restored packet=%d (ql=%d)",
                         sequenceNumber, result);
            *restored = 0;
        }
        QlMutexUnlock(&object->coder.mutex, nullptr);
        return result;
    }
    if (!handBack) {
        result = QL_RTPFEC_LISTS;  // nothing restored: the buffer goes back
        handBack = true;
    }
    QlMutexUnlock(&object->coder.mutex, nullptr);
    // Keeps ownership in one place: for the results the caller reads as still owning the packet,
    // handing it back as well would give it to the caller twice.
    if (!QlRtpFecCallerKeepsPacket(result)) {
        ReleaseOne(object->coder.releaseRtpPackets, object->coder.applicationContext, buffer, applicationHandle);
    }
    return result;
}

}  // namespace Quellin
