// Process-wide small services: library start and stop, the crypto library's start and
// stop, the monotonic clock, error texts, address comparison and random numbers.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

// The first start ignores SIGPIPE, starts the crypto library and logs "Starting Vantorkit";
// later ones only count. Always true.
bool SdkStartup();
// Counts down; the last stop logs "Stopping Vantorkit" and stops the crypto library.
// False when the library was not started.
bool SdkShutdown();

// Loads the crypto library's "default" and "legacy" providers the first time; counted.
void OpenSSLInit();
// The last stop removes FIPS from the crypto library's default properties ("-fips").
void OpenSSLShutdown();

// Nanoseconds of the monotonic clock; never decreases, readable from any thread.
std::uint64_t GetMonotonicTime();

// The operating system's text for an errno value.
std::string GetErrorText(int errorNumber);

// The text parses as an IPv4 or IPv6 address (without brackets).
bool IsNumericIPAddress(const std::string& text);
// Both texts parse as addresses of one family (IPv4 tried first) with equal bytes.
bool AreIPAddressesEqual(const std::string& first, const std::string& second);

// Seeds rand() with the current time, once per process.
void SeedRandomOnce();
// A pseudo-random value between the bounds, both included, given in any order.
std::uint32_t GetRandomInRange(std::uint32_t first, std::uint32_t second);
// Fills the buffer from the crypto library's generator; false for a null buffer or a
// generator failure (logged with the library's error text).
bool SecureRandomGetBytes(void* buffer, std::uint32_t length);

}  // namespace vantorkit
