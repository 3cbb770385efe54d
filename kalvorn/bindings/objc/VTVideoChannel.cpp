#include "kalvorn/VTVideoChannel.h"

#include "bindings/objc/VTUtilities.h"
#include "platform/pellumar/Channel.h"

using vantorkit::media::CVideoChannel;

VTVideoChannel::VTVideoChannel(const CVideoChannel& channel) : m_pChannel(std::make_unique<CVideoChannel>(channel)) {}

VTVideoChannel::~VTVideoChannel() = default;

std::shared_ptr<VTVideoChannel> VTVideoChannel::initWithChannelId(std::int32_t channelId)
{
    // The host's fresh record: both statuses on and every enumeration 0, whatever
    // the engine's own defaults are.
    CVideoChannel channel;
    channel.m_nChannelId = channelId;
    channel.m_bRequestedMediaStatus = true;
    channel.m_bNegotiatedMediaStatus = true;
    channel.m_eRequestedMediaDirection = 0;
    channel.m_eNegotiatedMediaDirection = 0;
    channel.m_eDirectionType = 0;
    channel.m_eDisabledReason = 0;
    channel.m_eConfiguredResolution = 0;
    channel.m_eType = 0;
    channel.m_eStatus = 0;
    return std::shared_ptr<VTVideoChannel>(new VTVideoChannel(channel));
}

std::shared_ptr<VTVideoChannel> VTVideoChannel::initWithNativeVideoChannel(const CVideoChannel* channel)
{
    return channel == nullptr ? nullptr : std::shared_ptr<VTVideoChannel>(new VTVideoChannel(*channel));
}

std::shared_ptr<VTVideoChannel> VTVideoChannel::copyWithZone() const
{
    return std::shared_ptr<VTVideoChannel>(new VTVideoChannel(*m_pChannel));
}

std::uint64_t VTVideoChannel::mapOverloadVideoStatus(std::int32_t status)
{
    return status == 1 || status == 2 ? static_cast<std::uint64_t>(status) : 0;
}

std::uint64_t VTVideoChannel::mapVideoDisabledReason(std::int32_t reason)
{
    return reason >= 1 && reason <= 5 ? static_cast<std::uint64_t>(reason) : 0;
}

std::int32_t VTVideoChannel::channelId() const { return m_pChannel->m_nChannelId; }

bool VTVideoChannel::enabled() const { return m_pChannel->m_bNegotiatedMediaStatus; }

std::uint64_t VTVideoChannel::requestedDirection() const
{
    return vantorkit::objc::MapMediaDirection(static_cast<std::uint32_t>(m_pChannel->m_eRequestedMediaDirection));
}

std::uint64_t VTVideoChannel::negotiatedDirection() const
{
    return vantorkit::objc::MapMediaDirection(static_cast<std::uint32_t>(m_pChannel->m_eNegotiatedMediaDirection));
}

std::uint64_t VTVideoChannel::disabledReason() const { return mapVideoDisabledReason(m_pChannel->m_eDisabledReason); }

std::uint64_t VTVideoChannel::overloadVideoStatus() const { return mapOverloadVideoStatus(m_pChannel->m_eStatus); }

bool VTVideoChannel::isPresentationChannel() const { return m_pChannel->m_eType == CVideoChannel::kContentPresentation; }
