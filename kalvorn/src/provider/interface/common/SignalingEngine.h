// Base of the signalling engines the provider factory makes: the engine's
// listeners, its core facilities and its lock, and the engines' error texts.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Listenable.h"
#include "base/SyncLock.h"
#include "base/VirtualEnableSharedFromThis.h"

namespace vantorkit {

class CIdentity;
class CSignalingEngine;
class ICoreFacilities;

// Called on the core thread.
class ISignalingEngineListener {
public:
    virtual ~ISignalingEngineListener() = default;
    virtual void OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>& engine,
                                                  const std::shared_ptr<CIdentity>& identity) = 0;
    virtual void OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>& engine,
                                                  const std::shared_ptr<CIdentity>& identity, bool graceful) = 0;
};

// Every event ignored unless overridden.
class IEmptySignalingEngineListener : public ISignalingEngineListener {
public:
    void OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>&,
                                          const std::shared_ptr<CIdentity>&) override
    {
    }
    void OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>&, const std::shared_ptr<CIdentity>&,
                                          bool) override
    {
    }
};

// Results of an engine's identity creation.
enum etSignalingEngineResult : std::int32_t {
    eSIGNALING_ENGINE_SUCCESS = 0,
    eSIGNALING_ENGINE_DUPLICATE_USER_ID = 1,
    eSIGNALING_ENGINE_INVALID_USER_ID = 2,
    eSIGNALING_ENGINE_INVALID_ADDRESS_OF_RECORD = 3,
    eSIGNALING_ENGINE_INVALID_DOMAIN = 4,
    eSIGNALING_ENGINE_EMPTY_SERVER_LIST = 5,
    eSIGNALING_ENGINE_INVALID_SERVER = 6,
    eSIGNALING_ENGINE_SHUT_DOWN = 7,
    eSIGNALING_ENGINE_INVALID_CREDENTIAL_PROVIDER = 8,
};

// The text of codes 1 to 8; empty for any other code.
const char* GetSignalingEngineErrorText(std::int32_t code);

class CSignalingEngine : public CVirtualEnableSharedFromThis<CSignalingEngine>,
                         public CListenable<ISignalingEngineListener> {
public:
    explicit CSignalingEngine(std::shared_ptr<ICoreFacilities> coreFacilities)
        : m_pCoreFacilities(std::move(coreFacilities))
    {
    }
    ~CSignalingEngine() override = default;
    CSignalingEngine(const CSignalingEngine&) = delete;
    CSignalingEngine& operator=(const CSignalingEngine&) = delete;

    // True when this call started the shutdown.
    virtual bool Shutdown(bool graceful) = 0;
    // True when the removal was accepted; it completes later on the core thread.
    virtual bool RemoveIdentity(const std::shared_ptr<CIdentity>& identity, bool graceful) = 0;
    // Kept for compatibility; engines answer false.
    virtual bool ReservedOperationA() = 0;
    virtual bool ReservedOperationB() = 0;

protected:
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    CSyncLock m_Lock;
};

}  // namespace vantorkit
