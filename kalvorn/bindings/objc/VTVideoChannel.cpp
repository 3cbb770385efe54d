/*
 * Wraps a copy of the engine's video channel record for the host. Both a fresh channel and a copy
 * are made through Impl::initWithNativeVideoChannel. The record keeps its raw enumeration values;
 * they are mapped to the host's ranges only when a getter reads them, so nativeVideoChannel gives
 * them back unchanged.
 */
#include "bindings/objc/VTVideoChannelImpl.h"

#include "bindings/objc/VTUtilities.h"

using vantorkit::media::CVideoChannel;

VTVideoChannel::VTVideoChannel() : m_pImpl(std::make_unique<Impl>()) {}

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
    // The record is copied, so passing the address of a local is fine.
    return Impl::initWithNativeVideoChannel(&channel);
}

std::shared_ptr<VTVideoChannel> VTVideoChannel::Impl::initWithNativeVideoChannel(const CVideoChannel* channel)
{
    if (channel == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoChannel> object(new VTVideoChannel());
    object->m_pImpl->m_Channel = *channel;
    return object;
}

// Points into the object, so it is valid only while the channel lives.
const CVideoChannel* VTVideoChannel::Impl::nativeVideoChannel(const VTVideoChannel& channel)
{
    return &channel.m_pImpl->m_Channel;
}

std::shared_ptr<VTVideoChannel> VTVideoChannel::copyWithZone() const
{
    // The copy has a record of its own, and is never null because the address passed is not.
    return Impl::initWithNativeVideoChannel(&m_pImpl->m_Channel);
}

std::uint64_t VTVideoChannel::Impl::mapOverloadVideoStatus(std::int32_t status)
{
    // The range is checked before the cast, so -1 gives 0 and not a huge unsigned value; 3 gives 0
    // as well.
    return status == 1 || status == 2 ? static_cast<std::uint64_t>(status) : 0;
}

std::uint64_t VTVideoChannel::Impl::mapVideoDisabledReason(std::int32_t reason)
{
    // Reasons 1 to 5 pass through; 0, 6 or a negative one gives 0.
    return reason >= 1 && reason <= 5 ? static_cast<std::uint64_t>(reason) : 0;
}

std::int32_t VTVideoChannel::channelId() const { return m_pImpl->m_Channel.m_nChannelId; }

// Reports the negotiated status; the requested one plays no part.
bool VTVideoChannel::enabled() const { return m_pImpl->m_Channel.m_bNegotiatedMediaStatus; }

std::uint64_t VTVideoChannel::requestedDirection() const
{
    // The cast turns a negative value into a large one, which MapMediaDirection maps to 0.
    return vantorkit::objc::MapMediaDirection(
        static_cast<std::uint32_t>(m_pImpl->m_Channel.m_eRequestedMediaDirection));
}

std::uint64_t VTVideoChannel::negotiatedDirection() const
{
    return vantorkit::objc::MapMediaDirection(
        static_cast<std::uint32_t>(m_pImpl->m_Channel.m_eNegotiatedMediaDirection));
}

std::uint64_t VTVideoChannel::disabledReason() const
{
    return Impl::mapVideoDisabledReason(m_pImpl->m_Channel.m_eDisabledReason);
}

std::uint64_t VTVideoChannel::overloadVideoStatus() const
{
    // Read from the record's general status field, where values other than 1 and 2 count as 0.
    return Impl::mapOverloadVideoStatus(m_pImpl->m_Channel.m_eStatus);
}

bool VTVideoChannel::isPresentationChannel() const
{
    // Compares the raw type, without any mapping.
    return m_pImpl->m_Channel.m_eType == CVideoChannel::kContentPresentation;
}
