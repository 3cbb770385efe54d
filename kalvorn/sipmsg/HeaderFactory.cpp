// The header factory of _Message: the class of each header type.
#include <new>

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

// Indexed by type number; an empty entry makes nothing (type 11, and types without a class).
constexpr HeaderMaker kMakers[kHeaderTypeCount] = {
    {},                                   // 0
    {},                                   // 1 From
    {},                                   // 2 To
    MakerOf<CallIdHeader>(),              // 3
    MakerOf<CSeqHeader>(),                // 4
    MakerOf<MaxForwardsHeader>(),         // 5
    MakerOf<ViaHeader>(),                 // 6
    MakerOf<SupportedHeader>(),           // 7
    MakerOf<AllowHeader>(),               // 8
    MakerOf<AllowEventsHeader>(),         // 9
    MakerOf<UserAgentHeader>(),           // 10
    {},                                   // 11 unassigned
    {},                                   // 12 Contact
    MakerOf<ContentDispositionHeader>(),  // 13
    MakerOf<ContentEncodingHeader>(),     // 14
    MakerOf<ContentLanguageHeader>(),     // 15
    MakerOf<ContentTypeHeader>(),         // 16
    MakerOf<ContentLengthHeader>(),       // 17
    {},                                   // 18 Call-Info
    {},                                   // 19 Route
    MakerOf<AcceptHeader>(),              // 20
    MakerOf<AcceptEncodingHeader>(),      // 21
    MakerOf<AcceptLanguageHeader>(),      // 22
    {},                                   // 23 Accept-Contact
    {},                                   // 24 Alert-Info
    {},                                   // 25 Authentication-Info
    {},                                   // 26 Authorization
    MakerOf<DateHeader>(),                // 27
    {},                                   // 28 Error-Info
    {},                                   // 29 Event
    MakerOf<ExpiresHeader>(),             // 30
    {},                                   // 31 History-Info
    MakerOf<InReplyToHeader>(),           // 32
    MakerOf<MIMEVersionHeader>(),         // 33
    MakerOf<MinExpiresHeader>(),          // 34
    {},                                   // 35 Min-SE
    MakerOf<OrganizationHeader>(),        // 36
    {},                                   // 37 P-Asserted-Identity
    {},                                   // 38 P-Preferred-Identity
    MakerOf<PriorityHeader>(),            // 39
    {},                                   // 40 Proxy-Authenticate
    {},                                   // 41 Proxy-Authorization
    MakerOf<ProxyRequireHeader>(),        // 42
    MakerOf<RAckHeader>(),                // 43
    {},                                   // 44 Record-Route
    {},                                   // 45 Reject-Contact
    {},                                   // 46 Refer-To
    {},                                   // 47 Reply-To
    {},                                   // 48 Request-Disposition
    MakerOf<RequireHeader>(),             // 49
    {},                                   // 50 Retry-After
    MakerOf<RSeqHeader>(),                // 51
    MakerOf<ServerHeader>(),              // 52
    {},                                   // 53 Session-Expires
    MakerOf<SubjectHeader>(),             // 54
    {},                                   // 55 Subscription-State
    MakerOf<TimestampHeader>(),           // 56
    MakerOf<UnsupportedHeader>(),         // 57
    {},                                   // 58 Warning
    {},                                   // 59 WWW-Authenticate
    {},                                   // 60 Reason
    {},                                   // 61 Join
    {},                                   // 62 Replaces
    {},                                   // 63 Privacy
    {},                                   // 64 Referred-By
    {},                                   // 65 User-To-User
    {},                                   // 66 P-Charging-Vector
    {},                                   // 67 P-Called-Party-ID
    {},                                   // 68 P-Conference
    MakerOf<PAssociatedURIHeader>(),      // 69
    MakerOf<PChargingFunctionAddressesHeader>(),  // 70
    MakerOf<PAccessNetworkInfoHeader>(),  // 71
    MakerOf<PVisitedNetworkIDHeader>(),   // 72
    {},                                   // 73 Diversion
    MakerOf<ResourcePriorityHeader>(),    // 74
    MakerOf<APLocHeader>(),               // 75
    {},                                   // 76 FeatureCap
    {},                                   // 77 Feature-Caps
    {},                                   // 78 Norvane-User-Data
    MakerOf<NvCorrelationIdHeader>(),     // 79
    MakerOf<Nv3pccReferIdHeader>(),       // 80
    MakerOf<AlternateCLIHeader>(),        // 81
    {},                                   // 82 Geolocation
    MakerOf<GeolocationRoutingHeader>(),  // 83
    {},                                   // 84 Geolocation-Error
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
