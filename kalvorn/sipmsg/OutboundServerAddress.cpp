#include "sipmsg/OutboundServerAddress.h"

#include "sipmsg/Address.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kOutboundParamNames[] = {"max-simul-reg", "group-id", "perm"};
constexpr auto kOutboundParamKeys = MakeHashKeys(kOutboundParamNames);

}  // namespace

bool OutboundServerAddress::Parse(Scanner& scanner)
{
    if (!ParseAngleURI(scanner, *this)) {
        return false;
    }
    Parameters::Parse(scanner, mStore, ';', true);
    while (scanner.ScanSeparator(',')) {
        URI alternate(mStore);
        if (!ParseAngleURI(scanner, alternate)) {
            return false;
        }
        URI* entry = NewURIEntry(mStore, mAlternates, mAlternateCount, mAlternateCapacity);
        if (!entry || !entry->Copy(alternate)) {
            return false;
        }
    }
    return true;
}

bool OutboundServerAddress::MapParam(const HashKey& key, TextRef value)
{
    switch (FindHashKey(key, kOutboundParamKeys)) {
    case 0:
        mMaxSimulReg = static_cast<std::uint16_t>(TextToUInt(value));
        return true;
    case 1:
        mGroupId = static_cast<std::uint16_t>(TextToUInt(value));
        return true;
    case 2:
        mPerm = ScanTextBool(value) ? 1 : 0;
        return true;
    default:
        return false;
    }
}

bool OutboundServerAddress::Copy(const OutboundServerAddress& source)
{
    mPerm = source.mPerm;
    mMaxSimulReg = source.mMaxSimulReg;
    mGroupId = source.mGroupId;
    mAlternates = nullptr;
    mAlternateCount = 0;
    mAlternateCapacity = source.mAlternateCapacity;
    for (int i = 0; i < source.mAlternateCount; ++i) {
        URI* entry = NewURIEntry(mStore, mAlternates, mAlternateCount, mAlternateCapacity);
        if (!entry || !entry->Copy(source.mAlternates[i])) {
            return false;
        }
    }
    return URI::Copy(source);
}

}  // namespace com::norvane::sip
