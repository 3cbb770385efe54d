// The header factory of _Message: the class of each header type.
#include <new>

#include "sipmsg/AddressHeaders.h"
#include "sipmsg/AuthenticationHeaders.h"
#include "sipmsg/DialogHeaders.h"
#include "sipmsg/FeatureHeaders.h"
#include "sipmsg/InfoHeaders.h"
#include "sipmsg/MediaTypeHeaders.h"
#include "sipmsg/Message.h"
#include "sipmsg/ValueHeaders.h"
#include "sipmsg/ViaHeader.h"

namespace com::norvane::sip {
namespace {

struct HeaderMaker {
    std::uint32_t size = 0;
    Header* (*construct)(void* memory, _Message* message, std::uint32_t type) = nullptr;
};

template <class T>
constexpr HeaderMaker MakerOf()
{
    static_assert(alignof(T) <= kArenaAlignment);
    return {sizeof(T), [](void* memory, _Message* message, std::uint32_t type) -> Header* {
                return new (memory) T(message, type);
            }};
}

// Indexed by type number; type 11 is unassigned and makes nothing.
constexpr HeaderMaker kMakers[kHeaderTypeCount] = {
    {},                                   // 0
    MakerOf<FromHeader>(),                // 1
    MakerOf<ToHeader>(),                  // 2
    MakerOf<CallIdHeader>(),              // 3
    MakerOf<CSeqHeader>(),                // 4
    MakerOf<MaxForwardsHeader>(),         // 5
    MakerOf<ViaHeader>(),                 // 6
    MakerOf<SupportedHeader>(),           // 7
    MakerOf<AllowHeader>(),               // 8
    MakerOf<AllowEventsHeader>(),         // 9
    MakerOf<UserAgentHeader>(),           // 10
    {},                                   // 11 unassigned
    MakerOf<ContactHeader>(),             // 12
    MakerOf<ContentDispositionHeader>(),  // 13
    MakerOf<ContentEncodingHeader>(),     // 14
    MakerOf<ContentLanguageHeader>(),     // 15
    MakerOf<ContentTypeHeader>(),         // 16
    MakerOf<ContentLengthHeader>(),       // 17
    MakerOf<CallInfoHeader>(),            // 18
    MakerOf<RouteHeader>(),               // 19
    MakerOf<AcceptHeader>(),              // 20
    MakerOf<AcceptEncodingHeader>(),      // 21
    MakerOf<AcceptLanguageHeader>(),      // 22
    MakerOf<AcceptContactHeader>(),       // 23
    MakerOf<AlertInfoHeader>(),           // 24
    MakerOf<AuthenticationInfoHeader>(),  // 25
    MakerOf<AuthorizationHeader>(),       // 26
    MakerOf<DateHeader>(),                // 27
    MakerOf<ErrorInfoHeader>(),           // 28
    MakerOf<EventHeader>(),               // 29
    MakerOf<ExpiresHeader>(),             // 30
    MakerOf<HistoryInfoHeader>(),         // 31
    MakerOf<InReplyToHeader>(),           // 32
    MakerOf<MIMEVersionHeader>(),         // 33
    MakerOf<MinExpiresHeader>(),          // 34
    MakerOf<MinSEHeader>(),               // 35
    MakerOf<OrganizationHeader>(),        // 36
    MakerOf<PAssertedIdentityHeader>(),   // 37
    MakerOf<PPreferredIdentityHeader>(),  // 38
    MakerOf<PriorityHeader>(),            // 39
    MakerOf<ProxyAuthenticateHeader>(),   // 40
    MakerOf<ProxyAuthorizationHeader>(),  // 41
    MakerOf<ProxyRequireHeader>(),        // 42
    MakerOf<RAckHeader>(),                // 43
    MakerOf<RecordRouteHeader>(),         // 44
    MakerOf<RejectContactHeader>(),       // 45
    MakerOf<ReferToHeader>(),             // 46
    MakerOf<ReplyToHeader>(),             // 47
    MakerOf<RequestDispositionHeader>(),  // 48
    MakerOf<RequireHeader>(),             // 49
    MakerOf<RetryAfterHeader>(),          // 50
    MakerOf<RSeqHeader>(),                // 51
    MakerOf<ServerHeader>(),              // 52
    MakerOf<SessionExpiresHeader>(),      // 53
    MakerOf<SubjectHeader>(),             // 54
    MakerOf<SubscriptionStateHeader>(),   // 55
    MakerOf<TimestampHeader>(),           // 56
    MakerOf<UnsupportedHeader>(),         // 57
    MakerOf<WarningHeader>(),             // 58
    MakerOf<WWWAuthenticateHeader>(),     // 59
    MakerOf<ReasonHeader>(),              // 60
    MakerOf<JoinHeader>(),                // 61
    MakerOf<ReplacesHeader>(),            // 62
    MakerOf<PrivacyHeader>(),             // 63
    MakerOf<ReferredByHeader>(),          // 64
    MakerOf<UserToUserHeader>(),          // 65
    MakerOf<PChargingVectorHeader>(),     // 66
    MakerOf<PCalledPartyIDHeader>(),      // 67
    MakerOf<PConferenceHeader>(),         // 68
    MakerOf<PAssociatedURIHeader>(),      // 69
    MakerOf<PChargingFunctionAddressesHeader>(),  // 70
    MakerOf<PAccessNetworkInfoHeader>(),  // 71
    MakerOf<PVisitedNetworkIDHeader>(),   // 72
    MakerOf<DiversionHeader>(),           // 73
    MakerOf<ResourcePriorityHeader>(),    // 74
    MakerOf<APLocHeader>(),               // 75
    MakerOf<FeatureCapHeader>(),          // 76
    MakerOf<FeatureCapsHeader>(),         // 77
    MakerOf<NorvaneUserDataHeader>(),     // 78
    MakerOf<NvCorrelationIdHeader>(),     // 79
    MakerOf<Nv3pccReferIdHeader>(),       // 80
    MakerOf<AlternateCLIHeader>(),        // 81
    MakerOf<GeolocationHeader>(),         // 82
    MakerOf<GeolocationRoutingHeader>(),  // 83
    MakerOf<GeolocationErrorHeader>(),    // 84
    MakerOf<ExtensionHeader>(),           // 85
};

}  // namespace

Header* _Message::CreateHeader(std::uint32_t type)
{
    if (type >= kHeaderTypeCount || type >= mSlotCount || !kMakers[type].construct) {
        return nullptr;
    }
    void* memory = Allocate(kMakers[type].size, true, true);
    if (!memory) {
        return nullptr;
    }
    Header* header = kMakers[type].construct(memory, this, type);
    if (!mSlots[type].Add(this, header)) {
        return nullptr;
    }
    mUsedSlots = std::max(mUsedSlots, static_cast<std::int32_t>(type) + 1);
    return header;
}

}  // namespace com::norvane::sip
