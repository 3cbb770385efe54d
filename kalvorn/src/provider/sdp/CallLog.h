// The start of the offer/answer classes' log lines: "Call[<id>]: <Class>::<operation>()".
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

template <const char* ClassName>
struct CCallLog {
    std::int64_t callId;
    const char* operation;
    friend std::ostream& operator<<(std::ostream& os, const CCallLog& prefix)
    {
        return os << "Call[" << prefix.callId << "]: " << ClassName << "::" << prefix.operation << "()";
    }
};

}  // namespace vantorkit
