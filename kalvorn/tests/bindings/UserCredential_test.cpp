/*
 * Builds credentials from plain values and reads them back through the getters. The password and
 * the Ha1 value come back as encrypted strings, which must decrypt to the original without showing
 * it in their encrypted form or, for the password, in the streamed text.
 */
#include "provider/http/UserCredential.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vantorkit {
namespace {

TEST(UserCredential, GettersGiveTheFieldsAndSecretsStayEncrypted)
{
    const CUserCredential credential("bob", "pa55word", "corp", "0123456789abcdef", "", "portal", "access", 1700000000,
                                     "id");
    EXPECT_EQ(credential.GetUserName(), "bob");
    EXPECT_EQ(credential.GetDomain(), "corp");
    EXPECT_EQ(credential.GetNegotiateToken(), "");
    EXPECT_EQ(credential.GetPortalUserToken(), "portal");
    EXPECT_EQ(credential.GetAccessToken(), "access");
    EXPECT_EQ(credential.GetAccessTokenExpiry(), 1700000000);
    // Equal addresses show that the getter refers to one stored value and does not make a new one
    // at each call.
    EXPECT_EQ(&credential.GetAccessTokenExpiry(), &credential.GetAccessTokenExpiry());
    EXPECT_EQ(credential.GetIdToken(), "id");

    const CEncryptedString password = credential.GetPassword();
    // The length is that of the plain text, eight characters.
    EXPECT_EQ(password.GetLength(), 8u);
    EXPECT_EQ(password.GetDecryptedData().View(), "pa55word");
    EXPECT_EQ(password.GetEncryptedData().View().find("pa55word"), std::string::npos);
    const CEncryptedString ha1 = credential.GetHa1();
    EXPECT_EQ(ha1.GetDecryptedData().View(), "0123456789abcdef");
    EXPECT_EQ(ha1.GetEncryptedData().View().find("0123456789abcdef"), std::string::npos);

    std::ostringstream text;
    text << credential;
    EXPECT_EQ(text.str().find("pa55word"), std::string::npos);
    EXPECT_NE(text.str().find("Username: bob, AuthenticationMethod: BasicOrDigest"), std::string::npos);
}

TEST(UserCredential, EmptySecretsAreEmpty)
{
    // With only a user name set, both secrets report themselves as empty and the kind is
    // "Unknown".
    const CUserCredential guest("rmxGuest/1", "", "", "", "", "", "", 0, "");
    EXPECT_TRUE(guest.GetPassword().IsEmpty());
    EXPECT_TRUE(guest.GetHa1().IsEmpty());
    EXPECT_EQ(guest.GetAccessTokenExpiry(), 0);
    EXPECT_STREQ(GetCredentialKind(guest), "Unknown");
}

}  // namespace
}  // namespace vantorkit
