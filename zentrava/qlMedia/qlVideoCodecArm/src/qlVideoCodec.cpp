// The library's exports.
#include "qlVideo.h"

#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"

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

extern "C" qlVideo::qlH26xEncoder* createQlEncoder(qlVideo::qlH26xEncoderFormat format,
                                                  qlVideo::qlH26xPayloadTypes payloadType, qlVideo::qlSyncMode mode)
{
    return Quellin::CQuelVideoEncoder::createInstance(format, payloadType, mode == qlVideo::qlSync, nullptr);
}

extern "C" qlVideo::qlH26xEncoder* createQlSvcEncoder(qlVideo::qlSvcLayers* layers,
                                                     qlVideo::qlH26xPayloadTypes payloadType, qlVideo::qlSyncMode mode)
{
    return Quellin::CQuelVideoEncoder::createInstance(qlVideo::qlH264SVC, payloadType, mode == qlVideo::qlSync, layers);
}
