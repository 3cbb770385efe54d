// Something started once and shut down again.
#pragma once

namespace vantorkit {

class IStartable {
public:
    virtual ~IStartable() = default;
    virtual void Start() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsStarted() = 0;
};

}  // namespace vantorkit
