#include "platform/pellumar/FIPSMode.h"

#include <atomic>

namespace vantorkit::media {
namespace {

std::atomic<bool> g_bFIPSModeEnabled{false};

}  // namespace

bool IsFIPSModeEnabled() { return g_bFIPSModeEnabled.load(std::memory_order_acquire); }

void SetFIPSModeEnabled(bool enabled) { g_bFIPSModeEnabled.store(enabled, std::memory_order_release); }

}  // namespace vantorkit::media
