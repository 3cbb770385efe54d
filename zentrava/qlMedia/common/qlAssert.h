// Fatal assertions for programming errors that callers cannot cause: one line on standard
// error, "Assertion failed: (expr), function f, file f, line n.", then abort.
#pragma once

namespace Quellin {

[[noreturn]] void AssertionFailed(const char* expression, const char* function, const char* file, int line);

}  // namespace Quellin

#define QL_ASSERT(expr)                                                               \
    do {                                                                              \
        if (!(expr)) {                                                                \
            ::Quellin::AssertionFailed(#expr, __func__, __FILE__, __LINE__);          \
        }                                                                             \
    } while (false)
