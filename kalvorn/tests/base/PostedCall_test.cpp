#include "base/PostedCall.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vantorkit {
namespace {

// Each call counts its runs in the token; the token's use count tells how many
// copies of the callable are alive.
using Token = std::shared_ptr<int>;

template <std::size_t Pad>
struct Padded {
    Token token;
    std::array<char, Pad> pad{};
    void operator()() const { ++*token; }
};

struct CallCase {
    const char* name;
    CPostedCall (*make)(const Token& token);
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

const CallCase kCallCases[] = {
    {"small lambda", [](const Token& t) { return CPostedCall([t] { ++*t; }); }},
    {"two shared pointers and a word",
     [](const Token& t) { return CPostedCall([t, other = std::make_shared<int>(1), n = 0] { *t += *other + n; }); }},
    {"large callable", [](const Token& t) { return CPostedCall(Padded<200>{t}); }},
    {"move-only callable",
     [](const Token& t) { return CPostedCall([t, owned = std::make_unique<int>(1)] { *t += *owned; }); }},
    {"through a std::function", [](const Token& t) { return CPostedCall(std::function<void()>(Padded<64>{t})); }},
};

class PostedCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(PostedCallTest, RunsOnceWhereverItWasMovedAndLeavesNoCopyBehind)
{
    const Token token = std::make_shared<int>(0);
    const Token displaced = std::make_shared<int>(0);
    CPostedCall first = GetParam().make(token);
    CPostedCall second(std::move(first));
    CPostedCall third = GetParam().make(displaced);
    third = std::move(second);
    EXPECT_EQ(displaced.use_count(), 1);  // the call it held is destroyed, unrun
    EXPECT_EQ(*displaced, 0);
    // Through a vector that grows: relocated many times over.
    std::vector<CPostedCall> calls;
    calls.push_back(std::move(third));
    for (int i = 0; i < 40; ++i) {
        calls.emplace_back([] {});
    }
    EXPECT_TRUE(first == nullptr);
    EXPECT_TRUE(second == nullptr);
    EXPECT_TRUE(third == nullptr);
    EXPECT_EQ(token.use_count(), 2);
    calls.front()();
    EXPECT_EQ(*token, 1);
    calls.clear();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 1);
}

TEST_P(PostedCallTest, DestroyedUnrunReleasesWhatItHolds)
{
    const Token token = std::make_shared<int>(0);
    {
        CPostedCall call = GetParam().make(token);
        EXPECT_TRUE(call);
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    CPostedCall cleared = GetParam().make(token);
    cleared = nullptr;
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 0);
}

INSTANTIATE_TEST_SUITE_P(Callables, PostedCallTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

TEST(PostedCall, ACompletionHoldingTwoSharedPointersStaysInPlace)
{
    struct Completion {
        std::shared_ptr<int> record;
        std::shared_ptr<int> owner;
        const void* error;
        void operator()() const {}
    };
    static_assert(CPostedCall::kStoredInPlace<Completion>);
    static_assert(CPostedCall::kStoredInPlace<std::function<void()>>);
    static_assert(!CPostedCall::kStoredInPlace<Padded<200>>);
}

TEST(PostedCall, EmptyFunctionsMakeEmptyCalls)
{
    void (*none)() = nullptr;
    const CPostedCall fromPointer(none);
    const CPostedCall fromFunction{std::function<void()>()};
    const CPostedCall fromNull(nullptr);
    for (const CPostedCall* call : {&fromPointer, &fromFunction, &fromNull}) {
        EXPECT_TRUE(*call == nullptr);
        EXPECT_FALSE(*call);
        EXPECT_EQ(call->target_type(), typeid(void));
        EXPECT_THROW((*call)(), std::bad_function_call);
    }
}

TEST(PostedCall, TargetTypeNamesTheCallableAlsoThroughAStdFunction)
{
    const auto lambda = [] {};
    EXPECT_EQ(CPostedCall(lambda).target_type(), typeid(lambda));
    EXPECT_EQ(CPostedCall(std::function<void()>(lambda)).target_type(), typeid(lambda));
    EXPECT_EQ(CPostedCall(Padded<200>{}).target_type(), typeid(Padded<200>));
}

}  // namespace
}  // namespace vantorkit
