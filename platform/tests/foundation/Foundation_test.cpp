/*
 * Exercises the base object, error, bundle and assertion handler through their public calls. A
 * small NSObject subclass lets identity, description, hashing and the shared and weak self
 * pointers be compared on two live instances. The bundle and the assertion handler are
 * process-wide state, so the tests that change them put back an empty table or an empty handler
 * before they end. The abort of the default handler is checked in a child process, since it would
 * otherwise end the test run.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

namespace platform::foundation {
namespace {

// The private constructor leaves make() as the way to get a Sample, so an instance is owned by a
// shared_ptr before self() or weakSelf() is called on it.
class Sample : public NSObject {
public:
    // std::make_shared cannot reach the private constructor, hence the plain new.
    static std::shared_ptr<Sample> make() { return std::shared_ptr<Sample>(new Sample()); }
    std::shared_ptr<Sample> self() { return sharedFrom(this); }
    std::weak_ptr<Sample> weakSelf() { return weakFrom(this); }

private:
    Sample() = default;
};

TEST(NSObject, IdentityDescriptionAndStreaming)
{
    const std::shared_ptr<Sample> object = Sample::make();
    const std::shared_ptr<Sample> other = Sample::make();
    EXPECT_EQ(object->className(), "platform::foundation::(anonymous namespace)::Sample");
    std::ostringstream address;
    // Streaming the pointer as const void* gives the platform's own address format, which the
    // description must match character for character.
    address << static_cast<const void*>(object.get());
    EXPECT_EQ(object->description(), "<" + object->className() + ": " + address.str() + ">");
    EXPECT_TRUE(object->isEqual(object.get()));
    EXPECT_FALSE(object->isEqual(other.get()));
    EXPECT_NE(object->hash(), other->hash());
    EXPECT_EQ(object->self(), object);
    EXPECT_EQ(object->weakSelf().lock(), object);

    std::ostringstream text;
    text << object << " " << std::shared_ptr<Sample>();
    EXPECT_EQ(text.str(), object->description() + " (nil)");
}

TEST(NSError, DescriptionComesFromTheUserInformationOrTheDomainAndCode)
{
    const std::shared_ptr<const NSError> described =
        NSError::errorWithDomain("test.domain", 7, {{NSLocalizedDescriptionKey, std::string("It broke.")}});
    EXPECT_EQ(described->domain(), "test.domain");
    EXPECT_EQ(described->code(), 7);
    EXPECT_EQ(described->localizedDescription(), "It broke.");
    EXPECT_EQ(described->description(), "Error Domain=test.domain Code=7 \"It broke.\"");

    // No description is supplied here, only an underlying error, so the text has to be built from
    // the domain and the code.
    const std::shared_ptr<const NSError> bare =
        NSError::errorWithDomain(NSOSStatusErrorDomain, -25300, {{NSUnderlyingErrorKey, described}});
    EXPECT_EQ(bare->localizedDescription(), "The operation couldn't be completed. (NSOSStatusErrorDomain error -25300.)");
    EXPECT_EQ(std::get<std::shared_ptr<const NSError>>(bare->userInfo().at(NSUnderlyingErrorKey)), described);
}

TEST(NSBundle, TranslationElseValueElseKey)
{
    const std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle();
    EXPECT_EQ(NSBundle::mainBundle(), bundle);
    bundle->setLocalizedStrings("Localizable", {{"Hello", "Hallo"}});
    bundle->setLocalizedStrings("Other", {{"Hello", "Servus"}});
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "", std::nullopt), "Hallo");
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "", "Other"), "Servus");
    EXPECT_EQ(bundle->localizedStringForKey("Bye", "", std::nullopt), "Bye");
    // Bye has no translation in the table, so the value passed by the caller wins over the key.
    EXPECT_EQ(bundle->localizedStringForKey("Bye", "Tschüss", std::nullopt), "Tschüss");
    // A table that was not set gives the key back; it does not fall back to Localizable, which
    // would have answered Hallo.
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "", "Missing"), "Hello");
    // The bundle is shared by the whole process, so both tables are emptied to keep them from
    // leaking into other tests.
    bundle->setLocalizedStrings("Localizable", {});
    bundle->setLocalizedStrings("Other", {});
}

TEST(AssertionHandler, InstalledHandlerHearsTheFailureAndLetsTheCallerGoOn)
{
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::string>> failures;
    // The lambda holds failures by reference, so it must be uninstalled before that vector goes
    // out of scope.
    AssertionHandler::setHandler([&](const std::string& function, const std::string& file, std::int64_t line,
                                     const std::string& description) {
        failures.emplace_back(function, file, line, description);
    });
    AssertionHandler::handleFailure("-[Sample run]", "Sample", 12, "Invalid parameter not satisfying: x != nil");
    AssertionHandler::setHandler(nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::make_tuple(std::string("-[Sample run]"), std::string("Sample"), std::int64_t{12},
                                           std::string("Invalid parameter not satisfying: x != nil")));
    EXPECT_FALSE(AssertionHandler::handler());
}

TEST(AssertionHandlerDeathTest, DefaultWritesTheFailureAndAborts)
{
    // The threadsafe style starts the test binary afresh for the child instead of continuing from
    // a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second argument is a regular expression matched against the child's stderr, so the
    // asterisks and brackets are escaped.
    EXPECT_DEATH(AssertionHandler::handleFailure("-[Sample run]", "Sample", 12, "broken"),
                 "\\*\\*\\* Assertion failure in -\\[Sample run\\], Sample:12: broken");
}

}  // namespace
}  // namespace platform::foundation
