/*
 * Checks that secrets are removed from what is logged while the data that is sent keeps them.
 * MaskSrtpKeys works on plain text and replaces what follows "inline:", and MaskProtocolLogJson
 * applies masking inside a JSON value, including documents embedded in it as strings. The call
 * action test compares both outputs of one object, ToText for the log and ToJson for the wire.
 */
#include "provider/http/protocol/HTTPLogMask.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPCallAction.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;

// A key ends at a bar, a semicolon or a backslash, and what follows it stays readable. The
// backslash case stands for an SDP that is already escaped inside JSON text, where the line break
// is two visible characters. An empty key is masked as well.
TEST(HTTPLogMaskTest, SrtpKeysAreHidden)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:****|2^20|1:4\r\n"},
        {"inline:AAA;inline:BBB", "inline:****;inline:****"},
        {"inline:", "inline:****"},
        {"x inline:KEY\\r\\na=y", "x inline:****\\r\\na=y"},
        {"no keys here", "no keys here"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskSrtpKeys(c.in), c.out) << c.in;
    }
}

TEST(HTTPLogMaskTest, CallActionLogTextHidesKeysButWireKeepsThem)
{
    CHTTPCallAction_v1 action;
    action.SetAction(eCALL_ACTION_INITIAL_MEDIA);
    action.SetSdp("v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:TOPSECRETKEY0123456789|2^31\r\n");
    for (const bool styled : {true, false}) {
        const std::string text = action.ToText(styled);
        EXPECT_EQ(text.find("TOPSECRETKEY"), std::string::npos) << text;
        // Requires the mask itself, because the key would also be absent if the SDP were left out
        // of the text.
        EXPECT_NE(text.find("inline:****"), std::string::npos) << text;
    }
    Json::Value wire;
    action.ToJson(wire);
    // The peer needs the real key to decrypt the media, so masking must not reach the JSON that is
    // sent.
    EXPECT_NE(wire["actionDetails"]["sdp"].asString().find("TOPSECRETKEY0123456789"), std::string::npos);
}

TEST(HTTPLogMaskTest, DocumentsEmbeddedAsTextAreMasked)
{
    // Telephony message data: a call document carried as a JSON text.
    Json::Value notification;
    // Holds two kinds of secret: meetingPasscode and meetingToken are masked because of their
    // member names, x because of the "inline:" in its value. The masks differ in length, five
    // stars for a member and four for a key.
    notification["contents"]["messageData"] =
        R"({"callId":"C1","conferenceData":{"meetingPasscode":"55667788","meetingToken":"PORTAL"},"x":"inline:KEYKEY"})";
    notification["contents"]["other"] = "meetingPasscode is 1234 {";
    const Json::Value masked = MaskProtocolLogJson(notification);
    const std::string data = masked["contents"]["messageData"].asString();
    EXPECT_EQ(data.find("55667788"), std::string::npos) << data;
    EXPECT_EQ(data.find("KEYKEY"), std::string::npos) << data;
    EXPECT_EQ(data.find("PORTAL"), std::string::npos) << data;
    // Both sides are parsed and rendered again, so spacing and member order in the embedded text
    // do not matter. It also proves that the masked text is still valid JSON.
    EXPECT_EQ(JsonText(ParseJson(data)),
              JsonText(ParseJson(R"({"callId":"C1","conferenceData":{"meetingPasscode":"*****","meetingToken":"*****"},
                  "x":"inline:****"})")));
    // A text that names a passcode but is no document is hidden whole.
    EXPECT_EQ(masked["contents"]["other"].asString(), "*****");
    // The input is untouched.
    EXPECT_NE(notification["contents"]["messageData"].asString().find("55667788"), std::string::npos);
}

}  // namespace
}  // namespace vantorkit
