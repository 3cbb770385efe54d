#include "base/Assert.h"

#include <cstdlib>

#include "base/Log.h"

namespace vantorkit {

void FormatAssertionMessage(std::ostream& stream, const char* file, std::int32_t line, const char* expression,
                            const char* message)
{
    if (expression != nullptr) {
        stream << "Assertion failed: (" << expression << ")";
    } else {
        stream << "Fatal error";
    }
    stream << " at " << (file != nullptr ? file : "") << ":" << std::dec << line << ". ";
    if (expression != nullptr && message != nullptr) {
        stream << message;
    }
}

void AssertionFailed(const std::ostringstream& stream)
{
    FatalErrorAbort(stream.str());
}

void FatalErrorAbort(const std::string& text)
{
    VT_LOG_ERROR << text;
    std::abort();
}

}  // namespace vantorkit
