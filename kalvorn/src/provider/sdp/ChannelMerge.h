// The merge the handlers apply to the channel lists the host gives them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/pellumar/Channel.h"

namespace vantorkit {

struct CNoChannelStep {
    template <class Channel>
    void operator()(std::vector<Channel>&) const
    {
    }
};

// A given channel replaces the held one of its id; a held channel that is not
// given takes the next new channel or, with none left, is disabled as not
// wanted; new channels left over are appended. The step runs on the held list
// after the replacements. Returns how many were appended.
template <class Channel, class Step = CNoChannelStep>
std::size_t MergeChannels(std::vector<Channel>& held, const std::vector<Channel>& given, Step afterReplace = Step())
{
    std::vector<Channel> added;
    for (const Channel& channel : given) {
        bool replaced = false;
        for (Channel& kept : held) {
            if (kept.m_nChannelId == channel.m_nChannelId) {
                kept = channel;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            added.push_back(channel);
        }
    }
    afterReplace(held);
    std::size_t next = 0;
    for (Channel& kept : held) {
        bool isGiven = false;
        for (const Channel& channel : given) {
            isGiven = isGiven || channel.m_nChannelId == kept.m_nChannelId;
        }
        if (isGiven) {
            continue;
        }
        if (next < added.size()) {
            kept = added[next++];
        } else {
            kept.Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
        }
    }
    const std::size_t appended = added.size() - next;
    for (; next < added.size(); ++next) {
        held.push_back(added[next]);
    }
    return appended;
}

}  // namespace vantorkit
