// What the host holds of a user's call service. Its operations (calls,
// capabilities, listeners) belong to the call service itself.
#pragma once

namespace vantorkit {

class ICallService {
public:
    virtual ~ICallService() = default;
    virtual bool IsStarted() = 0;
};

}  // namespace vantorkit
