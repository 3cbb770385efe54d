#include "base/SystemServices.h"

#include "platform/system/Clock.h"

namespace vantorkit {

std::uint64_t GetMonotonicTime() { return platform::system::MonotonicNanoseconds(); }

}  // namespace vantorkit
