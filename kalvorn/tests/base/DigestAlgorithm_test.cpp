#include "base/DigestAlgorithm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vantorkit {
namespace {

std::string LogName(int value)
{
    std::ostringstream stream;
    HashAlgorithmToString(stream, static_cast<etDigestAlgorithm>(value));
    return stream.str();
}

std::string MessageName(int value)
{
    std::ostringstream stream;
    StreamHashAlgorithmName(stream, static_cast<etDigestAlgorithm>(value));
    return stream.str();
}

TEST(DigestAlgorithm, NamesForLogsAndMessages)
{
    const char* const logNames[] = {"UNSUPPORTED", "MD5",      "SHA1",     "SHA224",   "SHA256",
                                    "SHA384",      "SHA512",   "SHA3-224", "SHA3-256", "SHA3-384",
                                    "SHA3-512",    "SHAKE128", "SHAKE256"};
    const char* const messageNames[] = {"",         "MD5",      "SHA-1",    "SHA-224",  "SHA-256",   "SHA-384",
                                        "SHA-512",  "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "SHAKE-128",
                                        "SHAKE-256"};
    for (int value = -1; value <= 11; ++value) {
        EXPECT_EQ(LogName(value), logNames[value + 1]) << value;
        EXPECT_EQ(MessageName(value), messageNames[value + 1]) << value;
    }
    for (int value : {-2, 12, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        EXPECT_EQ(LogName(value), "") << value;
        EXPECT_EQ(MessageName(value), "") << value;
    }
}

}  // namespace
}  // namespace vantorkit
