// Zentrava: the public interface of the video codec library.
//
// Codec objects, pictures and packets cross this boundary as reference-counted objects behind
// the interfaces below. Every object starts with one reference, owned by whoever created it;
// AddRef takes another, Release gives one up, and the last Release destroys the object (or
// hands it back to the pool it came from) in the releasing thread. An object passed into a
// call is only borrowed for the call: keep it beyond the call by taking a reference.
//
// Memory: the bytes behind ICompressedVideo::getBuffer, ICompressedFrame::GetDataPointer and
// IVideoFrame::getPlane belong to that object and stay valid while a reference is held.
//
// The order of the virtual operations of every interface is fixed: callers bind to it.
#pragma once

#include <cstddef>
#include <cstdint>

#define QL_EXPORT __attribute__((visibility("default")))

namespace qlVideo {

// Results of the library's operations.
enum qlStatus : std::int32_t {
    QL_OK = 0,
    QL_ERR_BUFFER_SHORT = -9989,   // an output buffer was too small, or no picture buffer was free
    QL_ERR_DECODE = -9990,         // decoding failed
    QL_ERR_PICTURE_LOST = -9991,   // a picture was lost
    QL_ERR_OPERATION = -9993,      // the operation failed or does not apply
    QL_ERR_NOT_SUPPORTED = -9994,  // operation, format or method not supported; engine not open
    QL_ERR_BAD_PARAM = -9995,      // argument out of range, picture too small, parameters refused
    QL_ERR_NO_RESOURCES = -9996,   // memory or buffers exhausted, or a required argument missing
    QL_ERR_NOT_STARTED = -9997,    // the decoder's worker is not running
    QL_ERR_FAILED = -9998,         // general failure
};

enum qlH26xEncoderFormat : std::int32_t {
    qlH264 = 3,
    qlH264SVC = 4,  // temporal and spatial layers
};

// 0 to 127: the RTP payload type written into every packet.
enum qlH26xPayloadTypes : std::int32_t {
    qlNoPayload = 128,  // no RTP: each access unit leaves as one buffer of Annex B NAL units
};

enum qlSyncMode : std::int32_t {
    qlAsync = 0,  // the object runs its own worker thread
    qlSync = 1,   // all work runs in the caller's thread
};

// Picture formats; the plane layouts are those of width w and height h:
enum qlVideoFormat : std::int32_t {
    qlI420 = 0,    // Y (w x h), U and V (w/2 x h/2 each)
    qlYV12 = 1,    // Y, V, U, sized as for qlI420
    qlYUY2 = 2,    // one plane, 2 bytes per pixel
    qlUYVY = 3,    // one plane, 2 bytes per pixel (U Y V Y)
    qlRGB555 = 4,  // one plane, 2 bytes per pixel
    qlRGB565 = 5,  // one plane, 2 bytes per pixel
    qlRGB24 = 6,   // one plane, 3 bytes per pixel
    qlRGB32 = 7,   // one plane, 4 bytes per pixel
    qlNV12 = 8,    // Y, then interleaved U and V (w x h/2 bytes)
    // 9 and 10: one plane, 2 bytes per pixel
    qlNV21 = 11,   // Y, then interleaved V and U
};

enum ql264Profile : std::int32_t {
    ql264Baseline = 1,
    ql264High = 2,
};

// Stored and reported by the encoder; methods 3 and 4 turn frame skipping off.
enum qlRateControlMethod : std::int32_t {
    qlRateControlDefault = 2,
};

// Stored and reported by the encoder.
enum qlMediaHint : std::int32_t {
    qlMediaHintDefault = 0,
};

// Stored and reported by the encoder.
enum qlEncodingComplexity : std::int32_t {
    qlEncodingComplexityDefault = 1,
};

enum qlErrorConcealment : std::int32_t {
    qlConcealNone = 0,
    qlConcealSpatial = 1,
    qlConcealSpatialAndMotion = 2,
};

// One spatial layer of a scalable encoder, lowest layer first.
struct qlSpatialLayer {
    std::uint32_t width;     // pixels
    std::uint32_t height;
    std::uint32_t cabac;     // non-zero selects CABAC
    std::uint32_t bitrate;   // bits per second
    std::uint32_t maxQp;     // largest quantiser; only the first layer's is read
};

// Layers of a scalable encoder. The encoder copies the record and the layer array at creation.
struct qlSvcLayers {
    std::uint32_t reserved0;
    std::uint32_t numSpatialLayers;  // at most 3
    qlSpatialLayer* spatialLayers;   // numSpatialLayers records
    std::uint32_t reserved1;
    std::uint32_t numTemporalLayers;  // 1 to 4
};

// Settings of a FEC encoder (createQlFecEncoder).
struct qlFecEncodeParam {
    std::uint8_t mediaPayloadType;  // stored, not used by the encoder
    std::uint8_t fecPayloadType;    // written into the FEC packets
    std::uint32_t fecMode;          // 0: no FEC (packets pass through), 1: XOR parity, 2: Reed-Solomon
    // A packet is protected when its temporal id is at most maxTemporalId and its dependency id
    // is below maxDependencyId, or equal to it with a quality id of at most maxQualityId (all
    // compared as unsigned 32-bit values).
    std::uint32_t maxTemporalId;
    std::uint32_t maxQualityId;
    std::uint32_t maxDependencyId;
    std::uint16_t mediaPacketsPerBlock;  // 0: 4 in XOR mode, 8 in Reed-Solomon mode; at most 48
    std::uint16_t fecPacketsPerBlock;    // Reed-Solomon: 2, 4, 6 or 8 (0: 2); XOR always 1
    std::size_t fecHeaderLength;         // RTP header room of each FEC packet; below 13 gives 12
};

// Settings of a FEC decoder (createQlFecDecoder).
struct qlFecDecodeParam {
    std::uint8_t mediaPayloadType;  // 96 without a record
    std::uint8_t fecPayloadType;    // 120 without a record
    std::uint32_t fecMode;          // 0: packets pass through and nothing is restored
};

// Every interface starts with the virtual destructor; end an object's use with Release, never
// with delete.
class IRefCount {
public:
    virtual ~IRefCount() = default;
    // Both return the new count.
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;
};

class IVideoFrame;
class ICompressedVideo;

// Receives pictures: the caller's sink of decoded pictures, the encoder's input.
class IVideoDelivery : public IRefCount {
public:
    virtual qlStatus handleVideoFrame(IVideoFrame* frame) = 0;
};

// Receives packets: the caller's sink of encoded packets, the decoder's and FEC encoder's input.
class ICompressedDelivery : public IRefCount {
public:
    virtual qlStatus handleCompressedVideo(ICompressedVideo* packet) = 0;
};

// Receives a batch of packets.
class IFecDelivery : public IRefCount {
public:
    virtual qlStatus handleCompressedVideo(ICompressedVideo** packets, std::size_t count) = 0;
};

// Implemented by the caller: told how many media packets one batch restored.
class IFecDecoderEventListener : public IRefCount {
public:
    virtual qlStatus onPacketsRestored(std::size_t count) = 0;
};

// A raw picture of up to three planes.
class IVideoFrame : public IRefCount {
public:
    virtual qlVideoFormat getFormat() const = 0;
    virtual std::uint32_t getTimestamp() const = 0;
    virtual unsigned getNumberOfPlanes() const = 0;
    virtual unsigned char* getPlane(unsigned plane) const = 0;
    virtual unsigned getPlaneHeight(unsigned plane) const = 0;
    virtual unsigned getPlaneWidth(unsigned plane) const = 0;
    virtual unsigned getPlanePitch(unsigned plane) const = 0;  // bytes per row
    virtual unsigned getPlaneSize(unsigned plane) const = 0;   // pitch times height
    virtual std::uint32_t getProcessingTime() const = 0;       // milliseconds
    virtual void setProcessingTime(std::uint32_t milliseconds) = 0;
};

// One RTP packet, or one whole access unit (frame type qlNoPayload).
class ICompressedVideo : public IRefCount {
public:
    virtual qlH26xPayloadTypes getFrameType() const = 0;
    virtual unsigned char* getBuffer() = 0;  // the whole packet, header included
    virtual std::size_t getLength() const = 0;
    virtual std::uint32_t getTimestamp() const = 0;
    virtual std::size_t getHeaderLength() const = 0;  // bytes ahead of the payload
    virtual int getTemporalID() const = 0;
    virtual std::uint32_t getProcessingTime() const = 0;  // milliseconds spent encoding
    virtual std::uint32_t getQualityID() const = 0;
    virtual std::uint32_t getDependencyID() const = 0;
    virtual std::uint32_t getArrivalTimestamp() const = 0;
    virtual bool isKeyFrame() const = 0;
};

// One assembled access unit.
class ICompressedFrame : public IRefCount {
public:
    virtual unsigned char* GetDataPointer() = 0;
    virtual std::size_t GetDataSize() = 0;
    virtual std::uint32_t getTimestamp() const = 0;
};

// The encoder: takes pictures through handleVideoFrame or encodeFrame.
class qlH26xEncoder : public IVideoDelivery {
public:
    virtual qlStatus encodeFrame(IVideoFrame* frame) = 0;
    virtual qlStatus encodeFrame(const unsigned char* data, std::size_t length, std::size_t, unsigned) = 0;
    virtual qlStatus createKeyframe() = 0;
    virtual qlStatus start() = 0;
    virtual void stop() = 0;
    virtual qlStatus setSize(unsigned width, unsigned height) = 0;
    virtual qlStatus setBitrate(unsigned bitsPerSecond) = 0;
    virtual qlStatus setFramerate(unsigned framesPerSecond) = 0;
    virtual qlStatus setDynamicFramerateEstimation(unsigned enable) = 0;
    virtual qlStatus setQuality(unsigned quality) = 0;
    virtual qlStatus setKeyframeRate(unsigned rate) = 0;
    virtual qlStatus setIFrameDistance(unsigned distance) = 0;
    virtual qlStatus setPacketSize(std::size_t bytes) = 0;
    virtual qlStatus setSBytes(std::size_t bytes) = 0;
    virtual qlStatus setEBytes(std::size_t bytes) = 0;
    virtual qlStatus setSynchronizationSource(unsigned ssrc) = 0;
    virtual qlStatus setRateControlMethod(qlRateControlMethod method) = 0;
    virtual qlStatus setMediaHint(qlMediaHint hint) = 0;
    virtual qlStatus setProfile(ql264Profile profile) = 0;
    virtual qlStatus setEncodingComplexity(qlEncodingComplexity complexity) = 0;
    virtual qlStatus setDestination(ICompressedDelivery* destination) = 0;
    virtual qlStatus setInputFormat(qlVideoFormat format) = 0;
    virtual qlStatus getSize(unsigned& width, unsigned& height) const = 0;
    virtual unsigned getBitrate() const = 0;
    virtual unsigned getFramerate() const = 0;
    virtual bool getDynamicFramerateEstimation() const = 0;
    virtual unsigned getQuality() const = 0;
    virtual unsigned getKeyframeRate() const = 0;
    virtual unsigned getIFrameDistance() const = 0;
    virtual std::size_t getPacketSize() const = 0;
    virtual std::size_t getSBytes() const = 0;
    virtual std::size_t getEBytes() const = 0;
    virtual unsigned getSynchronizationSource() const = 0;
    virtual qlRateControlMethod getRateControlMethod() const = 0;
    virtual qlMediaHint getMediaHint() const = 0;
    virtual ql264Profile getProfile() const = 0;
    virtual qlEncodingComplexity getEncodingComplexity() const = 0;
    virtual qlVideoFormat getInputFormat() const = 0;
    virtual bool getSynchronousMode() const = 0;
    virtual qlStatus setLeakyBucketSize(unsigned size) = 0;
    virtual qlStatus setNumThreads(unsigned threads) = 0;
    virtual unsigned getLeakyBucketSize() const = 0;
    virtual unsigned getNumThreads() const = 0;
    virtual bool getSkipEnable() const = 0;
    virtual bool isStarted() const = 0;
    virtual qlStatus setInitialSequenceNumber(const unsigned short& sequenceNumber) = 0;
};

// The decoder: takes RTP packets (or whole access units) through handleCompressedVideo or
// decompress and delivers pictures to its destination.
class qlH26xDecoder : public ICompressedDelivery {
public:
    virtual qlStatus decompress(ICompressedVideo* packet) = 0;
    virtual qlStatus decodePacket(const unsigned char* data, std::size_t length) = 0;
    virtual qlStatus decodeFrame(const unsigned char* data, std::size_t length, unsigned timestamp) = 0;
    virtual qlStatus start() = 0;
    virtual qlStatus stop() = 0;
    virtual qlStatus startRecording(const char* path) = 0;
    virtual qlStatus stopRecording() = 0;
    virtual qlStatus dumpLastFrames(qlStatus reason) = 0;
    virtual qlStatus setDestination(IVideoDelivery* destination) = 0;
    virtual qlStatus setOutputFormat(qlVideoFormat format) = 0;
    virtual qlStatus setTargetLayer(unsigned dependencyId, unsigned qualityId, unsigned temporalId) = 0;
    virtual qlStatus setConcealmentMethod(qlErrorConcealment method, bool dropHighTemporalLayer) = 0;
    virtual qlStatus getTargetLayer(unsigned& dependencyId, unsigned& qualityId, unsigned& temporalId) = 0;
    virtual qlStatus getConcealmentMethod(qlErrorConcealment& method, bool& dropHighTemporalLayer) = 0;
    virtual qlStatus setLastFramesFilename(const char* path) = 0;
};

// The FEC encoder: takes the media packets of one stream in sending order (renumbering them in
// place, so that its FEC packets take sequence numbers of their own) and delivers each frame's
// media packets, each block's FEC packets after the packet that closed the block, in one batch
// when the frame's last packet (marker bit set) arrives. Works in the caller's thread.
class qlFecEncoder : public ICompressedDelivery {
public:
    virtual qlStatus setDestination(IFecDelivery* destination) = 0;
};

// The FEC decoder: takes batches of received packets and delivers each batch with the media
// packets it could restore inserted in sequence order, telling its event listener how many.
class qlFecDecoder : public IFecDelivery {
public:
    virtual qlStatus setDestination(IFecDelivery* destination) = 0;
    virtual qlStatus setEventListener(IFecDecoderEventListener* listener) = 0;
};

}  // namespace qlVideo

extern "C" {

// A new H.264 encoder (format qlH264, or qlH264SVC: one spatial and four temporal layers) with
// one reference for the caller, or null for another format or when memory runs out. payloadType: the RTP payload type of its packets (0 to 127),
// or qlNoPayload for one Annex B buffer per picture. mode: qlSync encodes in the caller's
// thread; any other value runs a worker thread.
QL_EXPORT qlVideo::qlH26xEncoder* createQlEncoder(qlVideo::qlH26xEncoderFormat format,
                                                  qlVideo::qlH26xPayloadTypes payloadType, qlVideo::qlSyncMode mode);
// A new scalable H.264 encoder (format qlH264SVC) with the layers of the record, which is copied
// with its layer array (the caller may free both afterwards); null layers: one spatial layer and
// four temporal layers. Otherwise as createQlEncoder.
QL_EXPORT qlVideo::qlH26xEncoder* createQlSvcEncoder(qlVideo::qlSvcLayers* layers, qlVideo::qlH26xPayloadTypes payloadType,
                                                     qlVideo::qlSyncMode mode);
// Writes the library version (4.3.4) through the pointers that are not null; returns QL_OK.
QL_EXPORT qlVideo::qlStatus getQlCodecVersion(unsigned* major, unsigned* minor, unsigned* build);
// The CPU architecture the library was built for; 0.
QL_EXPORT int getCPUArchitecture();

// A new H.264 decoder (format qlH264 or qlH264SVC) with one reference for the caller, or null for
// another format or when memory runs out. With qlSync it decodes inside the caller's calls;
// otherwise on a worker of its own between start and stop.
QL_EXPORT qlVideo::qlH26xDecoder* createQlDecoder(qlVideo::qlH26xEncoderFormat format, qlVideo::qlSyncMode mode);

// A new FEC encoder with one reference for the caller, or null without settings.
QL_EXPORT qlVideo::qlFecEncoder* createQlFecEncoder(qlVideo::qlFecEncodeParam* settings);
// A new FEC decoder with one reference for the caller; null settings take the defaults above.
QL_EXPORT qlVideo::qlFecDecoder* createQlFecDecoder(qlVideo::qlFecDecodeParam* settings);

}
