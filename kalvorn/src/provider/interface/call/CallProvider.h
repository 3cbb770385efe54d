// Base of the call providers through which the call manager creates calls and
// hears of them.
#pragma once

#include <cstdint>
#include <functional>

#include "base/Listenable.h"
#include "provider/interface/common/Provider.h"

namespace vantorkit {

// What a call provider reports to the call manager, on the core thread.
class ICallProviderListener {
public:
    virtual ~ICallProviderListener() = default;
};

class CCallProvider : public CListenable<ICallProviderListener>, public IProvider {
public:
    using ShutdownCompletion = std::function<void()>;
    using IStartable::Shutdown;

    // 2 for the HTTP call provider.
    virtual std::int32_t GetType() = 0;
    // The completion runs once the provider has shut down.
    virtual void Shutdown(const ShutdownCompletion& completion) = 0;
};

}  // namespace vantorkit
