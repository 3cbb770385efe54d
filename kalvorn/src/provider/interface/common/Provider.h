// A provider: started and shut down, suspended and resumed.
#pragma once

#include "base/Startable.h"
#include "base/Suspendable.h"

namespace vantorkit {

class IProvider : public IStartable, public ISuspendable {};

}  // namespace vantorkit
