// The base through which the channels post work to the core thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/ICoreFacilities.h"

namespace vantorkit {

class CAbstractEventSession {
public:
    explicit CAbstractEventSession(std::shared_ptr<ICoreFacilities> coreFacilities)
        : m_pCoreFacilities(std::move(coreFacilities))
    {
    }
    virtual ~CAbstractEventSession() = default;

    // Runs the call on the core thread, later.
    void PostEventLoopMethod(ICoreFacilities::Method method) const
    {
        m_pCoreFacilities->PostEventLoopMethod(std::move(method));
    }
    const std::shared_ptr<ICoreFacilities>& GetCoreFacilities() const { return m_pCoreFacilities; }

private:
    const std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
};

}  // namespace vantorkit
