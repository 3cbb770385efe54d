/*
 * Checks which differences make two video channels unequal, by changing one thing at a time on a
 * copy.
 */
#include "platform/pellumar/Channel.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantorkit::media {
namespace {

// Channels reported to the call's listeners are compared to suppress repeats: every
// field counts except the overload status.
TEST(Channel, VideoChannelEqualityLeavesOutTheOverloadStatus)
{
    // Each change has to give a value that a new channel does not already have, or the copy would
    // stay equal and the check would fail for the wrong reason. A field added to the comparison
    // needs an entry here.
    const std::function<void(CVideoChannel&)> changes[] = {
        [](CVideoChannel& c) { c.m_nChannelId = 9; },
        [](CVideoChannel& c) { c.m_bRequestedMediaStatus = false; },
        [](CVideoChannel& c) { c.Disable(eCHANNEL_DISABLED_REMOTE); },
        [](CVideoChannel& c) { c.m_eRequestedMediaDirection = eMEDIA_DIRECTION_RECVONLY; },
        [](CVideoChannel& c) { c.m_eNegotiatedMediaDirection = eMEDIA_DIRECTION_SENDONLY; },
        [](CVideoChannel& c) { c.m_eDirectionType = 2; },
        [](CVideoChannel& c) { c.m_eConfiguredResolution = eVIDEO_RESOLUTION_180P; },
        [](CVideoChannel& c) { c.m_eType = CVideoChannel::kContentPresentation; },
    };
    const CVideoChannel original(3);
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each time keeps earlier changes from hiding one that the comparison
        // ignores.
        CVideoChannel changed = original;
        changes[i](changed);
        EXPECT_FALSE(changed == original) << i;
    }
    CVideoChannel restricted = original;
    restricted.m_eStatus = 1;
    EXPECT_TRUE(restricted == original);
}

}  // namespace
}  // namespace vantorkit::media
