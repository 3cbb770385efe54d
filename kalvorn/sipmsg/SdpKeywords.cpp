#include "sipmsg/SdpKeywords.h"

#include <cstring>
#include <string_view>

namespace com::norvane::sip {

static_assert(std::size(kSdpAttributeNames) == 39);
static_assert(std::size(kSdpTransportNames) == 13 && std::size(kSdpTransportTextNames) == 13);
static_assert(std::size(kSdpCodecNames) == 136);
static_assert(std::string_view(kSdpCodecNames[kEncodingOpus]) == "opus");
static_assert(std::string_view(kSdpCodecNames[kEncodingOther]) == "other");
static_assert(std::string_view(kSdpCodecNames[kFmtpSpropParameterSets]) == "sprop-parameter-sets");
static_assert(std::string_view(kSdpCodecNames[kFmtpMaxSmbps]) == "max-smbps");
static_assert(std::string_view(kSdpCodecNames[kFmtpMaxRsFecPackets]) == "maxrsfecpackets");
static_assert(std::string_view(kSdpAttributeNames[kSdpAttrMid]) == "mid");

// Clock rate, encoding and channels of RFC 3551's static assignments; DVI4
// is always entry 17 and L16 entry 31 here.
const StaticPayloadType kStaticPayloadTypes[kStaticPayloadTypeCount] = {
    {8000, kEncodingPcmu, 1},   // 0 PCMU
    {0, 0, 0},                  // 1
    {0, 0, 0},                  // 2
    {8000, kEncodingGsm, 1},    // 3 GSM
    {8000, kEncodingG723, 1},   // 4 G723
    {8000, kEncodingDvi4, 1},   // 5 DVI4
    {16000, kEncodingDvi4, 1},  // 6 DVI4
    {8000, kEncodingLpc, 1},    // 7 LPC
    {8000, kEncodingPcma, 1},   // 8 PCMA
    {8000, kEncodingG722, 1},   // 9 G722
    {44100, kEncodingL16, 2},   // 10 L16 stereo
    {44100, kEncodingL16, 1},   // 11 L16 mono
    {8000, kEncodingQcelp, 1},  // 12 QCELP
    {8000, kEncodingCn, 1},     // 13 CN
    {90000, kEncodingMpa, 1},   // 14 MPA
    {8000, kEncodingG728, 1},   // 15 G728
    {11025, kEncodingDvi4, 1},  // 16 DVI4
    {22050, kEncodingDvi4, 1},  // 17 DVI4
    {8000, kEncodingG729, 1},   // 18 G729
    {0, 0, 0},                  // 19
    {0, 0, 0},                  // 20
    {0, 0, 0},                  // 21
    {0, 0, 0},                  // 22
    {0, 0, 0},                  // 23
    {0, 0, 0},                  // 24
    {90000, kEncodingCelb, 1},  // 25 CelB
    {90000, kEncodingJpeg, 1},  // 26 JPEG
    {0, 0, 0},                  // 27
    {90000, kEncodingNv, 1},    // 28 nv
    {0, 0, 0},                  // 29
    {0, 0, 0},                  // 30
    {90000, kEncodingH261, 1},  // 31 H261
    {90000, kEncodingMpv, 1},   // 32 MPV
    {90000, kEncodingMp2t, 1},  // 33 MP2T
    {90000, kEncodingH263, 1},  // 34 H263
};

int FindSdpKeyword(const HashKey& key, const HashKey* keys, int first, int count)
{
    const int found = FindHashKey(key, keys + first, count);
    return found < 0 ? -1 : first + found;
}

int FindSdpKeywordText(TextRef text, const HashKey* keys, int first, int count)
{
    if (text.IsNull()) {
        return -1;
    }
    const std::uint32_t hash = HashText(text.View());
    for (int i = first; i < first + count; ++i) {
        if (keys[i].mHash == hash && text.Equals(keys[i].mText)) {
            return i;
        }
    }
    return -1;
}

std::uint8_t FindEncodingName(TextRef name)
{
    const int index = FindSdpKeywordText(name, kSdpCodecKeys.data(), 1, kEncodingOpus);
    return static_cast<std::uint8_t>(index < 0 ? 0 : index);
}

int FindFmtpKey(const HashKey& key)
{
    return FindSdpKeyword(key, kSdpCodecKeys.data(), kFirstFmtpKey,
                          static_cast<int>(kSdpCodecKeys.size()) - kFirstFmtpKey);
}

}  // namespace com::norvane::sip
