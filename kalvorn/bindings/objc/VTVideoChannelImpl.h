// What a VTVideoChannel keeps: its own copy of the media engine's record.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTVideoChannel.h"
#include "platform/pellumar/Channel.h"

struct VT_HIDDEN VTVideoChannel::Impl {
    // A new object with a copy of the record; null for a null record.
    static std::shared_ptr<VTVideoChannel> initWithNativeVideoChannel(const vantorkit::media::CVideoChannel* channel);
    // The record the object keeps.
    static const vantorkit::media::CVideoChannel* nativeVideoChannel(const VTVideoChannel& channel);

    // 1 and 2 stay, anything else is 0.
    static std::uint64_t mapOverloadVideoStatus(std::int32_t status);
    // 1 to 5 stay, anything else is 0.
    static std::uint64_t mapVideoDisabledReason(std::int32_t reason);

    vantorkit::media::CVideoChannel m_Channel;
};
