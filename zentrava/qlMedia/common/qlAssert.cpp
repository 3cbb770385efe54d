#include "qlMedia/common/qlAssert.h"

#include <cstdio>
#include <cstdlib>

namespace Quellin {

void AssertionFailed(const char* expression, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file,
                 line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Quellin
