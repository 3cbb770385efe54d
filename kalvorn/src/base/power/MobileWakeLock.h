// Keeps the application running while certificates are validated: one
// platform background task, "CMobileWakeLock: <reason>", held from Acquire to
// Release. Acquiring while held changes nothing, so overlapping holders share
// one task and the first Release ends it. Listeners hear when the platform
// takes the background time away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Listenable.h"
#include "base/power/VTBackgroundTaskHandler.h"

namespace vantorkit {

class CMobileWakeLock;

class IMobileWakeLockExpiration {
public:
    virtual ~IMobileWakeLockExpiration() = default;
    virtual void OnMobileWakeLockExpired(CMobileWakeLock& wakeLock) = 0;
};

class CMobileWakeLock : public CListenable<IMobileWakeLockExpiration>,
                        public std::enable_shared_from_this<CMobileWakeLock> {
public:
    CMobileWakeLock();
    ~CMobileWakeLock() override;
    CMobileWakeLock(const CMobileWakeLock&) = delete;
    CMobileWakeLock& operator=(const CMobileWakeLock&) = delete;

    // Always 0.
    virtual std::uint64_t Acquire(const std::string& reason);
    virtual void Release();
    virtual bool IsAcquired();

private:
    std::shared_ptr<VTBackgroundTaskHandler> m_pBackgroundTaskHandler;
};

}  // namespace vantorkit
