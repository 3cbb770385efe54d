// The exports that describe the library.
#include "qlVideo.h"

namespace {

constexpr unsigned kVersionMajor = 4;
constexpr unsigned kVersionMinor = 3;
constexpr unsigned kVersionBuild = 4;

}  // namespace

extern "C" qlVideo::qlStatus getQlCodecVersion(unsigned* major, unsigned* minor, unsigned* build)
{
    if (major != nullptr) {
        *major = kVersionMajor;
    }
    if (minor != nullptr) {
        *minor = kVersionMinor;
    }
    if (build != nullptr) {
        *build = kVersionBuild;
    }
    return qlVideo::QL_OK;
}

extern "C" int getCPUArchitecture()
{
    return 0;
}
