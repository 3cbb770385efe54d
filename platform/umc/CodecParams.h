// UMC codec parameter records: the base record, the video encoder and decoder records and
// their H.264 forms, with the run-time class tests the codec applies to them.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "platform/umc/VideoData.h"

namespace UMC {

class BaseCodecParams {
public:
    virtual ~BaseCodecParams() = default;
};

class VideoEncoderParams : public BaseCodecParams {
public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frameRate = 0.0;
    std::uint32_t bitrate = 0;  // bits per second
    std::uint32_t leakyBucketSize = 0;
    std::uint32_t profile = 0;
};

class H264EncoderParams : public VideoEncoderParams {
public:
    bool dynamicFrameRate = false;
};

// What a decoder knows of its stream; decoders copy it in and out as a whole.
struct VideoStreamInfo {
    std::uint32_t clipWidth = 0;
    std::uint32_t clipHeight = 0;
    ColorFormat colorFormat = YUV420;
};

class VideoDecoderParams : public BaseCodecParams {
public:
    VideoStreamInfo info;
};

class H264VideoDecoderParams : public VideoDecoderParams {
public:
    H264VideoDecoderParams() { info = VideoStreamInfo{352, 288, YUV420}; }
};

// Weak test: the record is a T or derives from it. Null otherwise.
template <class T>
T* DynamicCast(BaseCodecParams* params)
{
    return dynamic_cast<T*>(params);
}

// Strong test: the record is exactly a T. Null otherwise.
template <class T>
T* ExactCast(BaseCodecParams* params)
{
    return params != nullptr && typeid(*params) == typeid(T) ? static_cast<T*>(params) : nullptr;
}

}  // namespace UMC
