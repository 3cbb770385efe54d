// Core facilities that keep what is posted to the core thread instead of running
// it on a loop, for fuzz targets and benchmarks that drive core objects alone.
#pragma once

#include <vector>

#include "api/CoreFacilities.h"

namespace vantorkit::tools {

class CCollectingFacilities : public CCoreFacilities {
public:
    CCollectingFacilities() : CCoreFacilities(false, 0, nullptr) {}
    void PostEventLoopMethod(Method method) override { posted.push_back(std::move(method)); }
    // Runs what was posted, in order, and forgets it.
    void RunPosted()
    {
        for (const Method& method : posted) {
            method();
        }
        posted.clear();
    }

    std::vector<Method> posted;
};

}  // namespace vantorkit::tools
