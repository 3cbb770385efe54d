// Fatal assertions: one error line with the source location, then abort.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace vantorkit {

// "Assertion failed: (expr) at file:line. message", or "Fatal error at file:line. "
// when expression is null (the site then writes its own message).
void FormatAssertionMessage(std::ostream& stream, const char* file, std::int32_t line, const char* expression,
                            const char* message);
[[noreturn]] void AssertionFailed(const std::ostringstream& stream);
[[noreturn]] void FatalErrorAbort(const std::string& text);

}  // namespace vantorkit

#define VT_ASSERT_MSG(expr, message)                                                                      \
    do {                                                                                                  \
        if (!(expr)) {                                                                                    \
            std::ostringstream vtAssertStream_;                                                           \
            ::vantorkit::FormatAssertionMessage(vtAssertStream_, __FILE__, __LINE__, #expr, message);     \
            ::vantorkit::AssertionFailed(vtAssertStream_);                                                \
        }                                                                                                 \
    } while (false)

#define VT_ASSERT(expr) VT_ASSERT_MSG(expr, nullptr)

// VT_FATAL("Unsafe call ... " << value);
#define VT_FATAL(streamed)                                                                                \
    do {                                                                                                  \
        std::ostringstream vtAssertStream_;                                                               \
        ::vantorkit::FormatAssertionMessage(vtAssertStream_, __FILE__, __LINE__, nullptr, nullptr);       \
        vtAssertStream_ << streamed;                                                                      \
        ::vantorkit::AssertionFailed(vtAssertStream_);                                                    \
    } while (false)
