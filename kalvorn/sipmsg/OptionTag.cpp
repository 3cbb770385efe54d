#include "sipmsg/OptionTag.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {

bool OptionTag::Parse(Scanner& scanner, std::uint32_t& set)
{
    set = 0;
    bool result = true;
    if (!scanner.ScanHashToken(kParamChar)) {
        return true;
    }
    for (;;) {
        const int index = FindHashKey(scanner.Key(), kOptionTagKeys);
        if (index >= 0) {
            set |= 1u << index;
        } else {
            SipLibraryLog(2, "OptionTag::Parse", "unknown option tag '%s'", scanner.mHashBuffer);
            result = false;
        }
        if (!scanner.ScanSeparator(',') || !scanner.ScanHashToken(kParamChar)) {
            return result;
        }
    }
}

void OptionTag::Write(std::uint32_t set, Builder& builder)
{
    bool first = true;
    for (std::uint32_t bit = 0; bit < kOptionTagKeys.size(); ++bit) {
        if (set & (1u << bit)) {
            if (!first) {
                builder.Append(",", 1);
            }
            builder.Append(kOptionTagNames[bit]);
            first = false;
        }
    }
}

}  // namespace com::norvane::sip
