// Parse-then-write tables for header families: each case is one header line,
// parsed into a message as ParseHeaderLine does, and every header of its type
// written back in order.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"

namespace com::norvane::sip::test {

struct HeaderCase {
    const char* name;
    const char* line;     // "Name: value", without the line end
    bool parses;
    const char* written;  // every header of the line's type, written; checked when the line parses
};

inline void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

struct ParsedHeaderLine {
    std::string text;
    MessagePtr message;
    bool parsed = false;
    std::uint32_t type = 0;

    template <class T>
    T* As(int index = 0) const
    {
        return dynamic_cast<T*>(message->GetHeader(type, index));
    }
    std::string Written() const
    {
        std::string written;
        for (int i = 0; i < message->HeaderCount(type); ++i) {
            written += WrittenHeader(message->GetHeader(type, i));
        }
        return written;
    }
};

inline ParsedHeaderLine ParseHeaderLine(const std::string& line)
{
    ParsedHeaderLine parsed;
    parsed.text = line + "\r\n";
    parsed.message.reset(_Message::New(kReaderArena, 4, kMessageSlotCount));
    Scanner name(parsed.text.data(), static_cast<std::int32_t>(parsed.text.size()));
    name.ScanHashToken(kTokenChar);
    parsed.type = LookupHeaderType(name.Key());
    if (parsed.type == 0 || parsed.type == 11) {
        parsed.type = kHeaderExtension;
    }
    parsed.message->mScanner.Init(parsed.text.data(), static_cast<std::int32_t>(parsed.text.size()));
    parsed.parsed = parsed.message->ParseHeaderLine();
    return parsed;
}

class HeaderRoundTrip : public ::testing::TestWithParam<HeaderCase> {};

inline std::string CaseName(const ::testing::TestParamInfo<HeaderCase>& info)
{
    return info.param.name;
}

}  // namespace com::norvane::sip::test
