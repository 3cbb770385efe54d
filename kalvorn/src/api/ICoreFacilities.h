// The hub every core object receives as a shared pointer at construction.
#pragma once

#include <memory>

namespace vantorkit {

class CEventLoop;

class ICoreFacilities {
public:
    virtual ~ICoreFacilities() = default;

    // The core thread's loop; empty when there is none.
    virtual std::shared_ptr<CEventLoop> GetEventLoop() = 0;
};

}  // namespace vantorkit
