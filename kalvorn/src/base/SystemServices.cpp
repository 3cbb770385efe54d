#include "base/SystemServices.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/Log.h"
#include "platform/system/Clock.h"
#include "platform/system/ProcessEnd.h"

namespace vantorkit {
namespace {

// Clients are made and released on one thread at a time; the lock only keeps a
// careless host from racing the count.
std::mutex g_SdkStartLock;
std::uint32_t g_unSdkStartCount = 0;
// Set at exit, before OpenSSL's own clean-up runs: a client whose last reference goes
// on a library thread while the process exits must not call into OpenSSL any more.
bool g_bProcessExiting = false;

void MarkProcessExiting()
{
    platform::system::RunProcessEndWork();
    std::lock_guard<std::mutex> guard(g_SdkStartLock);
    g_bProcessExiting = true;
}

std::atomic<std::int64_t> g_nOpenSSLStartCount{0};
// Loaded providers stay for the life of the process; kept here so they stay reachable.
std::atomic<OSSL_PROVIDER*> g_pDefaultProvider{nullptr};
std::atomic<OSSL_PROVIDER*> g_pLegacyProvider{nullptr};

std::once_flag g_RandomSeedOnce;

// 4 or 16 address bytes and the family, or family 0 when the text is no address.
struct ParsedAddress {
    int family = 0;
    unsigned char bytes[sizeof(in6_addr)] = {};
};

ParsedAddress ParseAddress(const std::string& text)
{
    ParsedAddress parsed;
    if (inet_pton(AF_INET, text.c_str(), parsed.bytes) == 1) {
        parsed.family = AF_INET;
    } else if (inet_pton(AF_INET6, text.c_str(), parsed.bytes) == 1) {
        parsed.family = AF_INET6;
    }
    return parsed;
}

}  // namespace

bool SdkStartup()
{
    std::lock_guard<std::mutex> guard(g_SdkStartLock);
    if (g_unSdkStartCount++ == 0) {
        signal(SIGPIPE, SIG_IGN);
        platform::system::KeepOpenSSLState();
        OpenSSLInit();
        // Registered after OpenSSL's exit handler, so it runs before it.
        static const int registered = std::atexit(MarkProcessExiting);
        (void)registered;
        VT_LOG_INFO << "Starting Vantorkit";
    }
    return true;
}

bool SdkShutdown()
{
    std::lock_guard<std::mutex> guard(g_SdkStartLock);
    if (g_unSdkStartCount == 0) {
        VT_LOG_ERROR << "TessoreEnd called when not started";
        return false;
    }
    if (--g_unSdkStartCount == 0 && !g_bProcessExiting) {
        VT_LOG_INFO << "Stopping Vantorkit";
        OpenSSLShutdown();
    }
    return true;
}

void OpenSSLInit()
{
    if (g_nOpenSSLStartCount.fetch_add(1) != 0) {
        VT_LOG_DEBUG << "OpenSSL library multi-threading support has been already initialized.";
        return;
    }
    VT_LOG_DEBUG << "OpenSSLInit: Initializing OpenSSL library.";
    if (OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "default"); provider != nullptr) {
        g_pDefaultProvider = provider;
    } else {
        VT_LOG_ERROR << "OpenSSLInit: Failed to load default OpenSSL provider.";
    }
    if (OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "legacy"); provider != nullptr) {
        g_pLegacyProvider = provider;
    } else {
        VT_LOG_ERROR << "OpenSSLInit: Failed to load legacy OpenSSL provider.";
    }
}

void OpenSSLShutdown()
{
    if (g_nOpenSSLStartCount.fetch_sub(1) == 1) {
        VT_LOG_DEBUG << "Shutting down OpenSSL.";
        EVP_default_properties_enable_fips(nullptr, 0);
    } else {
        VT_LOG_ERROR << "OpenSSL library has been already uninitialized.";
    }
}

std::uint64_t GetMonotonicTime() { return platform::system::MonotonicNanoseconds(); }

std::string GetErrorText(int errorNumber)
{
    char buffer[256];
    return strerror_r(errorNumber, buffer, sizeof(buffer));
}

bool IsNumericIPAddress(const std::string& text) { return ParseAddress(text).family != 0; }

bool AreIPAddressesEqual(const std::string& first, const std::string& second)
{
    const ParsedAddress a = ParseAddress(first);
    const ParsedAddress b = ParseAddress(second);
    if (a.family == 0 || b.family == 0 || a.family != b.family) {
        return false;
    }
    const std::size_t length = a.family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
    return std::memcmp(a.bytes, b.bytes, length) == 0;
}

void SeedRandomOnce()
{
    std::call_once(g_RandomSeedOnce, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
}

std::uint32_t GetRandomInRange(std::uint32_t first, std::uint32_t second)
{
    SeedRandomOnce();
    const std::uint32_t low = std::min(first, second);
    const std::uint32_t high = std::max(first, second);
    const double value = low + (std::rand() / 2147483647.0) * (high - low);
    return static_cast<std::uint32_t>(value);
}

bool SecureRandomGetBytes(void* buffer, std::uint32_t length)
{
    if (buffer == nullptr) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::uint32_t done = 0; done < length;) {
        const int chunk = static_cast<int>(std::min<std::uint32_t>(length - done, INT_MAX));
        if (RAND_bytes(bytes + done, chunk) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if (error != 0) {
                char text[256];
                ERR_error_string_n(error, text, sizeof(text));
                VT_LOG_ERROR << "SecureRandomGetBytes::Failed to generate random bytes due to " << text;
            } else {
                VT_LOG_ERROR << "SecureRandomGetBytes::Failed to generate random bytes due to an unknown error.";
            }
            ERR_clear_error();
            return false;
        }
        done += static_cast<std::uint32_t>(chunk);
    }
    return true;
}

}  // namespace vantorkit
