// One video channel of a call: its id, whether it is enabled, the directions it
// asked for and got, why it is disabled, whether the engine had to cut its video,
// and whether it carries a presentation. Keeps its own copy of the native record;
// copies are deep.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

class VTVideoChannel : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // A fresh record (both statuses on, every enumeration 0) with this id.
    static std::shared_ptr<VTVideoChannel> initWithChannelId(std::int32_t channelId);
    ~VTVideoChannel() override;

    // A new object of the same class with its own copy of the record.
    std::shared_ptr<VTVideoChannel> copyWithZone() const;

    std::int32_t channelId() const;
    bool enabled() const;
    // 0 none, 1 send only, 2 receive only, 3 both, 4 inactive.
    std::uint64_t requestedDirection() const;
    std::uint64_t negotiatedDirection() const;
    std::uint64_t disabledReason() const;
    // 0 normal, 1 restricted, 2 deactivated.
    std::uint64_t overloadVideoStatus() const;
    bool isPresentationChannel() const;

private:
    VTVideoChannel();

    std::unique_ptr<Impl> m_pImpl;
};
