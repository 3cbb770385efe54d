/*
 * Pins down how CHTTPError gets its category, protocol code and message from its two sources, an
 * HTTP status or a CChannelError, and how the result reads when streamed. The tests are tables of
 * input and expected category, so a change to either mapping shows up as a named row. Text() feeds
 * the checks on the streamed form, where the parts that are not set must be left out.
 */
#include "provider/http/protocol/HTTPError.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorkit {
namespace {

std::string Text(const CHTTPError& error)
{
    std::ostringstream stream;
    stream << error;
    return stream.str();
}

// The rows sit on the edges of the ranges. 401 and 407 have categories of their own inside 400 to
// 499, where 400, 403 and 499 give INVALID_PARAM_ERROR. What lies outside that range, below it
// (200, 399) as well as above it (500, 500000), gives SERVER_ERROR.
TEST(HTTPErrorTest, StatusGivesCategoryAndProtocolCode)
{
    const struct {
        std::uint32_t status;
        CHTTPError::etHTTPErrorCategory category;
    } cases[] = {
        {401, CHTTPError::AUTHENTICATION_ERROR}, {407, CHTTPError::PROXY_AUTHENTICATION_ERROR},
        {400, CHTTPError::INVALID_PARAM_ERROR},  {403, CHTTPError::INVALID_PARAM_ERROR},
        {499, CHTTPError::INVALID_PARAM_ERROR},  {500, CHTTPError::SERVER_ERROR},
        {200, CHTTPError::SERVER_ERROR},         {399, CHTTPError::SERVER_ERROR},
        {500000, CHTTPError::SERVER_ERROR},
    };
    for (const auto& c : cases) {
        const CHTTPError error = CHTTPError::FromHTTPStatus(c.status);
        EXPECT_EQ(error.GetCategory(), c.category) << c.status;
        // The code is kept as given, even when it is no three-digit status: 500000 must come back
        // as 500000.
        EXPECT_EQ(error.GetProtocolErrorCode(), c.status);
        EXPECT_EQ(error.GetErrorMessage(), "");
    }
}

TEST(HTTPErrorTest, SetHTTPStatusKeepsTheMessage)
{
    // Starts with a category that 404 does not map to, so the check below proves that
    // SetHTTPStatus replaced it.
    CHTTPError error(CHTTPError::INTERNAL_ERROR, "kept");
    error.SetHTTPStatus(404);
    EXPECT_EQ(error.GetCategory(), CHTTPError::INVALID_PARAM_ERROR);
    EXPECT_EQ(error.GetErrorMessage(), "kept");
    EXPECT_EQ(Text(error), "INVALID_PARAM_ERROR, Protocol Error Code: 404, Error Msg: kept");
}

// Many channel errors share CONNECTION_ERROR, which also serves as the fallback: the value 99,
// cast from outside the listed names, ends there, and so does eNO_ERROR. A new type that needs a
// category of its own therefore needs its own row here.
TEST(HTTPErrorTest, ChannelErrorTypeGivesCategory)
{
    using E = CChannelError;
    using C = CHTTPError;
    const struct {
        E::etErrorType type;
        C::etHTTPErrorCategory category;
    } cases[] = {
        {E::eNO_ERROR, C::CONNECTION_ERROR},
        {E::eINVALID_URL, C::INTERNAL_ERROR},
        {E::eHOST_UNREACHABLE, C::CONNECTION_ERROR},
        {E::eNETWORK_PROBLEM, C::CONNECTION_ERROR},
        {E::eINVALID_CERTIFICATE, C::CERTIFICATE_ERROR},
        {E::eIDENTITY_NO_CERTIFICATE, C::IDENTITY_NO_CERTIFICATE},
        {E::eIDENTITY_BAD_CERTIFICATE, C::IDENTITY_BAD_CERTIFICATE},
        {E::eIDENTITY_UNSUPPORTED_CERTIFICATE, C::IDENTITY_UNSUPPORTED_CERTIFICATE},
        {E::eIDENTITY_REVOKED_CERTIFICATE, C::IDENTITY_REVOKED_CERTIFICATE},
        {E::eIDENTITY_EXPIRED_CERTIFICATE, C::IDENTITY_EXPIRED_CERTIFICATE},
        {E::eIDENTITY_UNKNOWN_CA, C::IDENTITY_UNKNOWN_CA},
        {E::eINVALID_CREDENTIALS, C::AUTHENTICATION_ERROR},
        {E::ePROXY_CONNECTION_ERROR, C::PROXY_CONNECTION_ERROR},
        {E::ePROXY_AUTHENTICATION_ERROR, C::PROXY_AUTHENTICATION_ERROR},
        {E::eUNSUPORTED_PROTOCOL, C::CONNECTION_ERROR},
        {E::eCONNECTION_TIMEOUT, C::TIMEOUT},
        {E::eCONNECTION_LOST, C::CONNECTION_ERROR},
        {E::eUNSUPORTED_METHOD, C::CONNECTION_ERROR},
        {E::eCANCELLED, C::CANCELLED},
        {E::eUNABLE_TO_HANDLE_RESPONSE, C::CONNECTION_ERROR},
        {E::eCHANNEL_NOT_CONNECTED, C::CONNECTION_ERROR},
        {E::eCHANNEL_DISCONNECTED, C::CONNECTION_ERROR},
        {E::eCONNECTION_SERVICE_UNABLE_TO_CONNECT, C::CONNECTION_ERROR},
        {E::eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET, C::CONNECTION_ERROR},
        {E::eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_HTTP, C::CONNECTION_ERROR},
        {E::eCONNECTION_TERMINATED_ERROR_REFUSED, C::CONNECTION_ERROR},
        {E::eCONNECTION_TERMINATED_SSL_ERROR, C::SECURE_CONNECTION_FAILED},
        {E::ePROTOCOL_ERROR, C::CONNECTION_ERROR},
        {E::eUNKNOWN, C::CONNECTION_ERROR},
        {static_cast<E::etErrorType>(99), C::CONNECTION_ERROR},
    };
    for (const auto& c : cases) {
        const CHTTPError error(CChannelError("what happened", c.type));
        EXPECT_EQ(error.GetCategory(), c.category) << c.type;
        EXPECT_EQ(error.GetErrorMessage(), "what happened");
        // A channel error carries no HTTP status, so the protocol code stays 0.
        EXPECT_EQ(error.GetProtocolErrorCode(), 0u);
    }
}

TEST(HTTPErrorTest, LogTextShowsOnlyWhatIsThere)
{
    EXPECT_EQ(Text(CHTTPError()), "UNKNOWN");
    EXPECT_EQ(Text(CHTTPError(CHTTPError::INTERNAL_ERROR, "Connection released.")),
              "INTERNAL_ERROR, Error Msg: Connection released.");
    // 25 is the number right after the named 24 checked below, so it has no name and falls back to
    // UNKNOWN. The empty message adds no "Error Msg" part.
    EXPECT_EQ(Text(CHTTPError(static_cast<CHTTPError::etHTTPErrorCategory>(25), "")), "UNKNOWN");
    EXPECT_STREQ(HTTPErrorCategoryToString(24), "USER_TEMPORARILY_UNAVAILABLE");
}

}  // namespace
}  // namespace vantorkit
