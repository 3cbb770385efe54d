/*
 * Checks how an error document from the service becomes an error record. FromJson() reads the
 * first element of the error array, derives a category from its numeric code and takes over the
 * texts, while the retry delay comes from a separate object. Parts that are missing leave the
 * record's defaults in place, so no category is invented without a code.
 */
#include "provider/http/protocol/HTTPChannelError.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace vantorkit {
namespace {

// Extraction throws on malformed JSON, so a broken literal fails the test instead of yielding an
// empty value.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::istringstream stream(text);
    stream >> value;
    return value;
}

// Single codes such as 4220072 or 5000023 have a category of their own and win over the range they
// lie in. Otherwise six and seven digit codes starting with 403 mean authentication, but plain 403
// does not: 403500 gives AUTHENTICATION_ERROR, 403 and 404000 give INVALID_PARAM_ERROR. What fits
// no range, 0 included, is a SERVER_ERROR.
TEST(HTTPChannelErrorTest, ServiceErrorCodeGivesCategory)
{
    const struct {
        std::uint32_t code;
        CHTTPError::etHTTPErrorCategory category;
    } cases[] = {
        {401, CHTTPError::AUTHENTICATION_ERROR},
        {4220072, CHTTPError::SERVER_NOT_READY},
        {4220078, CHTTPError::CALL_MEDIA_PRESERVED},
        {5000023, CHTTPError::REQUEST_PENDING},
        {403, CHTTPError::INVALID_PARAM_ERROR},
        {403000, CHTTPError::AUTHENTICATION_ERROR},
        {403500, CHTTPError::AUTHENTICATION_ERROR},
        {403999, CHTTPError::AUTHENTICATION_ERROR},
        {4030000, CHTTPError::AUTHENTICATION_ERROR},
        {4031234, CHTTPError::AUTHENTICATION_ERROR},
        {409, CHTTPError::CONFLICT},
        {400, CHTTPError::INVALID_PARAM_ERROR},
        {499, CHTTPError::INVALID_PARAM_ERROR},
        {404000, CHTTPError::INVALID_PARAM_ERROR},
        {4000000, CHTTPError::INVALID_PARAM_ERROR},
        {4999999, CHTTPError::INVALID_PARAM_ERROR},
        {5000033, CHTTPError::USER_TEMPORARILY_UNAVAILABLE},
        {5000010, CHTTPError::USER_NOT_FOUND},
        {500, CHTTPError::SERVER_ERROR},
        {0, CHTTPError::SERVER_ERROR},
        {5000000, CHTTPError::SERVER_ERROR},
    };
    for (const auto& c : cases) {
        CHTTPChannelError_v1 document;
        Json::Value body;
        body["error"][0]["errorCode"] = c.code;
        body["error"][0]["errorMsg"] = "tech";
        document.FromJson(body);
        EXPECT_EQ(document.GetCategory(), c.category) << c.code;
        EXPECT_EQ(document.GetErrorCode(), c.code);
        EXPECT_EQ(document.GetErrorMessage(), "tech");
    }
}

TEST(HTTPChannelErrorTest, FirstElementDecidesAndRetryAfterIsRead)
{
    CHTTPChannelError_v1 document;
    // The first code is given as a string and must still be read as a number. The second element
    // would give AUTHENTICATION_ERROR if it were used.
    document.FromJson(Parse(R"({"error":[{"errorCode":"5000023","errorMsg":"first","displayMsg":"shown"},
                                          {"errorCode":401,"errorMsg":"second","displayMsg":"other"}],
                               "additionalData":{"retryAfter":1500}})"));
    EXPECT_EQ(document.GetCategory(), CHTTPError::REQUEST_PENDING);
    EXPECT_EQ(document.GetErrorMessage(), "first");
    EXPECT_EQ(document.GetDisplayMessage(), "shown");
    ASSERT_TRUE(document.GetRetryAfter());
    EXPECT_EQ(*document.GetRetryAfter(), 1500u);

    // Seen through its record, the document answers the same.
    const CHTTPError& record = document;
    std::ostringstream text;
    text << record;
    EXPECT_EQ(text.str(), "REQUEST_PENDING, Error Code: 5000023, Error Msg: first, Display Msg: shown");
    EXPECT_EQ(document.GetDataType(), IHTTPChannelData::eDATA_ERROR);
    EXPECT_EQ(document.GetMediaType(), "application/vnd.norvane.rmx.error.v1+json");
}

TEST(HTTPChannelErrorTest, MissingPartsLeaveTheRecord)
{
    CHTTPChannelError_v1 empty;
    empty.FromJson(Parse(R"({"error":[]})"));
    // Category 0 means that none was set. This differs from a code of 0 that is present, which
    // gives SERVER_ERROR in the table above.
    EXPECT_EQ(empty.GetCategory(), 0u);
    EXPECT_EQ(empty.GetErrorMessage(), "");
    EXPECT_FALSE(empty.GetRetryAfter());

    CHTTPChannelError_v1 noCode;
    noCode.FromJson(Parse(R"({"error":[{"errorMsg":"only text"}]})"));
    EXPECT_EQ(noCode.GetCategory(), 0u);
    EXPECT_EQ(noCode.GetErrorMessage(), "only text");
    EXPECT_EQ(noCode.GetErrorCode(), 0u);

    CHTTPChannelError_v1 notAnObject;
    // An array at the top level is ignored as a whole, even though its element holds a code that
    // would otherwise count.
    notAnObject.FromJson(Parse(R"([{"errorCode":401}])"));
    EXPECT_EQ(notAnObject.GetCategory(), 0u);
}

}  // namespace
}  // namespace vantorkit
