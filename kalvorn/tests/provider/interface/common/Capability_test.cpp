/*
 * Checks the texts that capabilities, signaling errors and security enumerations turn into.
 * Numeric codes go in through constructors, lookup functions or stream operators, and the
 * resulting string is compared in full. The death tests instead feed in values that have no name
 * and expect the process to end with a message.
 */
#include "provider/interface/common/Capability.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/security/SecurityPolicy.h"
#include "provider/interface/common/SignalingEngine.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

std::string Printed(const CCapability& capability)
{
    std::ostringstream stream;
    stream << capability;
    return stream.str();
}

TEST(Capability, PrintsAllowedAndReason)
{
    // The shorter "no" is padded with a second space, so the opening parenthesis lands in the same
    // column as after "yes".
    EXPECT_EQ(Printed(CCapability(false, 9)), "Allowed = no  (Cellular call in progress)");
    EXPECT_EQ(Printed(CCapability(true, 0)), "Allowed = yes (Not denied)");
    EXPECT_EQ(Printed(CCapability(false, 17)), "Allowed = no  (Not allowed)");
    EXPECT_STREQ(CCapability::GetCapabilityDenialReasonText(16), "Server rejected the capability");
    EXPECT_STREQ(CCapability::GetCapabilityDenialReasonText(13), "Waiting passcode");
}

TEST(SignalingEngine, ErrorTexts)
{
    EXPECT_STREQ(GetSignalingEngineErrorText(1), "An identity with the same user ID already exists");
    EXPECT_STREQ(GetSignalingEngineErrorText(7), "Signaling engine is shut down");
    EXPECT_STREQ(GetSignalingEngineErrorText(8), "Invalid credential provider");
    // Codes without a text, here 0, 9 and -1, give an empty string. EXPECT_STREQ tells that apart
    // from a null pointer, so returning null would fail.
    EXPECT_STREQ(GetSignalingEngineErrorText(0), "");
    EXPECT_STREQ(GetSignalingEngineErrorText(9), "");
    EXPECT_STREQ(GetSignalingEngineErrorText(-1), "");
}

TEST(SecurityPolicyNames, Printed)
{
    std::ostringstream stream;
    stream << eSECURITY_DISABLED << " " << eTLS_VERSION_ALL << " " << eMODE_PRIVATE_ONLY;
    EXPECT_EQ(stream.str(), "eSECURITY_DISABLED eTLS_VERSION_ALL eMODE_PRIVATE_ONLY");
}

TEST(SecurityPolicyNamesDeathTest, ValuesOutsideTheirEnumerationAreFatal)
{
    // EXPECT_DEATH matches its pattern against the stderr of the dying child process, so the sink
    // must exist before the statements below run.
    test::CStderrLogSink sink;
    std::ostringstream stream;
    EXPECT_DEATH(stream << static_cast<etSecurityPolicy>(3), "eSecurityPolicy is out of enum range.");
    EXPECT_DEATH(stream << static_cast<eTLSProtocolVersion>(3), "eTLSProtocolVersion is out of enum range.");
    EXPECT_DEATH(stream << static_cast<eTrustStoreMode>(2), "eTrustStoreMode is out of enum range.");
}

}  // namespace
}  // namespace vantorkit
