#include "base/security/FIPSManager.h"

#include <openssl/evp.h>

#include <atomic>

#include "base/Log.h"
#include "base/SyncLock.h"
#include "platform/pellumar/FIPSMode.h"

namespace vantorkit {
namespace {

std::atomic<bool> g_bLastAnswer{false};

CSyncLock& FIPSLock()
{
    static CSyncLock& lock = *new CSyncLock();
    return lock;
}

}  // namespace

bool CFIPSManager::IsFIPSModeEnabled()
{
    CAutoSyncLock guard(FIPSLock());
    const int openSSLAnswer = EVP_default_properties_is_fips_enabled(nullptr);
    const bool mediaAnswer = media::IsFIPSModeEnabled();
    const bool answer = openSSLAnswer != 0 && mediaAnswer;
    if (answer != g_bLastAnswer.load(std::memory_order_acquire)) {
        VT_LOG_DEBUG << std::boolalpha << "CFIPSManager::IsFIPSModeEnabled(): FIPS mode changed to " << answer
                     << ". FIPS_mode() returned " << openSSLAnswer << ", media engine IsFIPSModeEnabled() returned "
                     << mediaAnswer << ".";
        g_bLastAnswer.store(answer, std::memory_order_release);
    }
    return answer;
}

}  // namespace vantorkit
