#include "platform/system/ProcessEnd.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::system {

namespace {

// Never destroyed: the exit handlers that read it run in any order. Made by the first work
// given, which also registers an exit handler of its own for it.
struct CProcessEnd {
    std::mutex mutex;
    std::vector<std::function<void()>> work;
    bool ran = false;
};

std::atomic<CProcessEnd*> g_pProcessEnd{nullptr};

CProcessEnd& Made()
{
    static CProcessEnd* const made = [] {
        auto* state = new CProcessEnd();
        g_pProcessEnd.store(state);
        std::atexit(RunProcessEndWork);
        return state;
    }();
    return *made;
}

}  // namespace

void AtProcessEnd(std::function<void()> work)
{
    CProcessEnd& state = Made();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.work.push_back(std::move(work));
}

void RunProcessEndWork()
{
    CProcessEnd* const state = g_pProcessEnd.load();
    if (state == nullptr) {
        return;
    }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->ran) {
            return;
        }
        state->ran = true;
        work.swap(state->work);
    }
    for (const std::function<void()>& step : work) {
        step();
    }
}

void KeepOpenSSLState()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

}  // namespace platform::system
