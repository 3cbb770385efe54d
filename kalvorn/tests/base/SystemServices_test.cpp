// The crypto library's replaceable generator is a deprecated interface, used here only
// to show where SecureRandomGetBytes takes its bytes from.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "base/SystemServices.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using ::testing::ElementsAre;

TEST(SdkStartup, CountsStartsAndLogsOnlyTheFirstAndLast)
{
    CCapturingLogSink sink(3);
    signal(SIGPIPE, SIG_DFL);

    EXPECT_TRUE(SdkStartup());
    EXPECT_TRUE(SdkStartup());
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);

    EXPECT_TRUE(SdkShutdown());
    EXPECT_TRUE(sink.Matching("Shutting down OpenSSL.").empty()) << "the second start still holds it";
    EXPECT_TRUE(SdkShutdown());
    EXPECT_FALSE(SdkShutdown());

    EXPECT_THAT(sink.Matching("Vantorkit"), ElementsAre("Starting Vantorkit", "Stopping Vantorkit"));
    EXPECT_THAT(sink.Matching("TessoreEnd"), ElementsAre("TessoreEnd called when not started"));
    EXPECT_EQ(sink.Matching("Shutting down OpenSSL.").size(), 1u);
    for (const auto& line : sink.Lines()) {
        if (line.text == "TessoreEnd called when not started") {
            EXPECT_EQ(line.level, 0);
        } else if (line.text.find("Vantorkit") != std::string::npos) {
            EXPECT_EQ(line.level, 2);
        }
    }
}

TEST(SdkStartup, LoadsTheLegacyProviderForTheLifeOfTheProcess)
{
    ASSERT_TRUE(SdkStartup());
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 1);
    // A cipher only the legacy provider offers.
    EVP_CIPHER* blowfish = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EXPECT_NE(blowfish, nullptr);
    EVP_CIPHER_free(blowfish);
    ASSERT_TRUE(SdkShutdown());
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
}

TEST(SdkStartup, LastStopRemovesTheFipsDefaultProperty)
{
    ASSERT_TRUE(SdkStartup());
    // There is no FIPS provider on this system: set the property as a FIPS host would.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    ASSERT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 1);
    ASSERT_TRUE(SdkShutdown());
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr), 0);
}

TEST(OpenSSLInit, CountsAndReportsUnbalancedStops)
{
    CCapturingLogSink sink(3);
    OpenSSLInit();
    OpenSSLInit();
    OpenSSLShutdown();  // not the last: reported as already stopped
    OpenSSLShutdown();
    OpenSSLShutdown();  // one too many
    OpenSSLInit();      // brings the count back to 0 without loading again
    EXPECT_EQ(sink.Matching("OpenSSLInit: Initializing OpenSSL library.").size(), 1u);
    EXPECT_EQ(sink.Matching("already initialized.").size(), 2u);
    EXPECT_EQ(sink.Matching("Shutting down OpenSSL.").size(), 1u);
    EXPECT_EQ(sink.Matching("OpenSSL library has been already uninitialized.").size(), 2u);
}

TEST(ErrorText, IsTheSystemText)
{
    EXPECT_EQ(GetErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(GetErrorText(EADDRINUSE), "Address already in use");
}

struct AddressPair {
    const char* name;
    const char* first;
    const char* second;
    bool equal;
};

void PrintTo(const AddressPair& c, std::ostream* os) { *os << c.name; }

class AddressesEqual : public ::testing::TestWithParam<AddressPair> {};

TEST_P(AddressesEqual, ComparesParsedBytes)
{
    EXPECT_EQ(AreIPAddressesEqual(GetParam().first, GetParam().second), GetParam().equal);
    EXPECT_EQ(AreIPAddressesEqual(GetParam().second, GetParam().first), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressesEqual,
    ::testing::Values(AddressPair{"ipv6_short_and_full", "::1", "0000:0000:0000:0000:0000:0000:0000:0001", true},
                      AddressPair{"ipv6_case", "2001:DB8::A", "2001:db8::a", true},
                      AddressPair{"ipv4_same", "10.0.0.1", "10.0.0.1", true},
                      AddressPair{"ipv4_differs", "10.0.0.1", "10.0.0.2", false},
                      AddressPair{"ipv4_against_mapped", "127.0.0.1", "::ffff:127.0.0.1", false},
                      AddressPair{"not_an_address", "host", "host", false},
                      AddressPair{"empty", "", "", false},
                      AddressPair{"bracketed", "[::1]", "::1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RandomInRange, StaysWithinBoundsGivenInAnyOrder)
{
    bool sawLow = false;
    bool sawHigh = false;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t value = GetRandomInRange(7, 3);
        ASSERT_GE(value, 3u);
        ASSERT_LE(value, 7u);
        sawLow = sawLow || value == 3;
        sawHigh = sawHigh || value == 6;
    }
    EXPECT_TRUE(sawLow);
    EXPECT_TRUE(sawHigh);
    EXPECT_EQ(GetRandomInRange(5, 5), 5u);
    EXPECT_LE(GetRandomInRange(0, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// A generator that the crypto library calls instead of its own.
struct FakeGenerator {
    static inline bool fail = false;
    static inline bool raiseError = false;

    static int Bytes(unsigned char* buffer, int count)
    {
        if (fail) {
            if (raiseError) {
                ERR_raise(ERR_LIB_RAND, RAND_R_ERROR_RETRIEVING_ENTROPY);
            }
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            buffer[i] = static_cast<unsigned char>(0xA0 + i);
        }
        return 1;
    }
    static int Status() { return 1; }
};

class SecureRandom : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Method.bytes = &FakeGenerator::Bytes;
        m_Method.pseudorand = &FakeGenerator::Bytes;
        m_Method.status = &FakeGenerator::Status;
        FakeGenerator::fail = false;
        FakeGenerator::raiseError = false;
        // The library's own generator must exist before it is replaced: one made only by
        // its exit handler is never freed.
        unsigned char warm;
        ASSERT_EQ(RAND_bytes(&warm, 1), 1);
    }
    void TearDown() override { RAND_set_rand_method(nullptr); }

    RAND_METHOD m_Method{};
};

TEST_F(SecureRandom, BytesComeFromTheCryptoLibrary)
{
    ASSERT_EQ(RAND_set_rand_method(&m_Method), 1);
    std::vector<unsigned char> bytes(4);
    EXPECT_TRUE(SecureRandomGetBytes(bytes.data(), 4));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_FALSE(SecureRandomGetBytes(nullptr, 4));
}

TEST_F(SecureRandom, FailureIsLoggedWithTheLibraryText)
{
    ASSERT_EQ(RAND_set_rand_method(&m_Method), 1);
    CCapturingLogSink sink(0);
    unsigned char byte = 0;

    FakeGenerator::fail = true;
    EXPECT_FALSE(SecureRandomGetBytes(&byte, 1));
    FakeGenerator::raiseError = true;
    EXPECT_FALSE(SecureRandomGetBytes(&byte, 1));

    const auto lines = sink.Texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SecureRandomGetBytes::Failed to generate random bytes due to an unknown error.");
    EXPECT_THAT(lines[1], ::testing::StartsWith("SecureRandomGetBytes::Failed to generate random bytes due to error:"));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("error retrieving entropy"));
    EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is left clean";
}

TEST(SecureRandomReal, FillsLargeBuffers)
{
    std::vector<unsigned char> bytes(4096, 0);
    ASSERT_TRUE(SecureRandomGetBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    int zeros = 0;
    for (unsigned char b : bytes) {
        zeros += b == 0;
    }
    EXPECT_LT(zeros, 64);  // about 16 expected
}

}  // namespace
}  // namespace vantorkit
