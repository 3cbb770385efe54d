#include "qlMedia/common/CEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace Quellin {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that must end at once; a lost wake-up shows as a time-out.
constexpr std::int64_t kNoHangMs = 10000;

bool IsSet(const win32_event& event)
{
    return !event.state.IsFlagReset();
}

std::size_t ListedWaiters(win32_event& event)
{
    pthread_mutex_lock(&event.mutex);
    std::size_t count = 0;
    for (const List_element* entry = event.head; entry != nullptr; entry = entry->next) {
        ++count;
    }
    pthread_mutex_unlock(&event.mutex);
    return count;
}

void WaitUntilListed(win32_event& event, std::size_t waiters)
{
    while (ListedWaiters(event) < waiters) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(CEvent, SingleObjectConsumesASetEventAndTimesOutOnAClearOne)
{
    CEvent event;
    event.Set();
    EXPECT_EQ(WaitForSingleObject(&event, 0), 0);
    EXPECT_FALSE(IsSet(event));
    EXPECT_EQ(WaitForSingleObject(&event, 0), kWaitTimeout);
    EXPECT_EQ(WaitForSingleObject(&event, 20), kWaitTimeout);
    EXPECT_EQ(ListedWaiters(event), 0u);
}

TEST(CEvent, ResetClearsWithoutWaking)
{
    CEvent event;
    event.Set();
    EventReset(&event);
    EXPECT_EQ(WaitForSingleObject(&event, 0), kWaitTimeout);
}

struct WaitAnyCase {
    const char* name;
    std::array<bool, 3> set;
    int expected;
    std::array<bool, 3> setAfter;
};

void PrintTo(const WaitAnyCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class WaitForAny : public testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitForAny, ReturnsTheFirstSetEventAndConsumesOnlyIt)
{
    const WaitAnyCase& c = GetParam();
    CEvent events[3];
    win32_event* pointers[] = {&events[0], &events[1], &events[2]};
    for (int i = 0; i < 3; ++i) {
        if (c.set[i]) {
            events[i].Set();
        }
    }
    EXPECT_EQ(WaitForMultipleObjects(3, pointers, false, 0), c.expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(IsSet(events[i]), c.setAfter[i]) << "event " << i;
        EXPECT_EQ(ListedWaiters(events[i]), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForAny,
    testing::Values(WaitAnyCase{"none", {false, false, false}, kWaitTimeout, {false, false, false}},
                    WaitAnyCase{"first", {true, false, false}, 0, {false, false, false}},
                    WaitAnyCase{"second_and_third", {false, true, true}, 1, {false, false, true}},
                    WaitAnyCase{"all", {true, true, true}, 0, {false, true, true}},
                    WaitAnyCase{"third", {false, false, true}, 2, {false, false, false}}),
    [](const testing::TestParamInfo<WaitAnyCase>& info) { return std::string(info.param.name); });

TEST(CEvent, WaitForAllSucceedsOnceEverySetAndClearsAll)
{
    CEvent events[3];
    win32_event* pointers[] = {&events[0], &events[1], &events[2]};
    events[0].Set();
    events[2].Set();
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = WaitForMultipleObjects(3, pointers, true, kNoHangMs); });
    WaitUntilListed(events[1], 1);
    EXPECT_EQ(result, -2);
    events[1].Set();
    waiter.join();
    EXPECT_EQ(result, 0);
    for (const CEvent& event : events) {
        EXPECT_FALSE(IsSet(event));
    }
}

TEST(CEvent, WaitForAllTimesOutAndStillClearsEveryEvent)
{
    CEvent events[3];
    win32_event* pointers[] = {&events[0], &events[1], &events[2]};
    events[0].Set();
    events[2].Set();
    EXPECT_EQ(WaitForMultipleObjects(3, pointers, true, 30), kWaitTimeout);
    for (const CEvent& event : events) {
        EXPECT_FALSE(IsSet(event));
    }
}

TEST(CEvent, RefusesNullEventsAndWaitsOnNothing)
{
    CEvent event;
    win32_event* withNull[] = {&event, nullptr};
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, false, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, true, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, true, kWaitInfinite), 0);
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, false, kWaitInfinite), kWaitFailed);
}

TEST(CEvent, SetWakesAWaiterWithoutLimit)
{
    CEvent events[2];
    win32_event* pointers[] = {&events[0], &events[1]};
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, pointers, false, kWaitInfinite); });
    WaitUntilListed(events[1], 1);
    events[1].Set();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(IsSet(events[1]));
}

// Two waiters on one event: the Set wakes both, one consumes it. The other must sleep on
// (a wait without limit ends only with an event, never with a failure) and take the next Set.
TEST(CEvent, AWaiterThatFindsItsEventTakenWaitsOn)
{
    CEvent event;
    win32_event* pointer = &event;
    std::atomic<int> done{0};
    std::atomic<int> results[2] = {-2, -2};
    std::vector<std::thread> waiters;
    for (auto& result : results) {
        waiters.emplace_back([&] {
            result = WaitForMultipleObjects(1, &pointer, false, kWaitInfinite);
            ++done;
        });
    }
    WaitUntilListed(event, 2);
    event.Set();
    while (done < 1) {
        std::this_thread::sleep_for(1ms);
    }
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
}

// Ping-pong through auto-reset events: every Set must be seen by exactly one wait. A lost
// wake-up shows as a time-out, a doubled one as a wrong index.
TEST(CEvent, NoWakeUpIsLostUnderStress)
{
    constexpr int kRounds = 3000;
    CEvent work[3];
    CEvent ack;
    win32_event* workPointers[] = {&work[0], &work[1], &work[2]};
    std::atomic<int> failures{0};
    std::thread consumer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Alternate the two kinds of wait and the two kinds of time-out.
            const int result = i % 2 == 0 ? WaitForMultipleObjects(3, workPointers, false, kNoHangMs)
                                          : WaitForMultipleObjects(1, &workPointers[i % 3], true, kWaitInfinite);
            if (result != (i % 2 == 0 ? i % 3 : 0)) {
                ++failures;
            }
            ack.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        work[i % 3].Set();
        if (WaitForSingleObject(&ack, kNoHangMs) != 0) {
            ++failures;
        }
    }
    consumer.join();
    EXPECT_EQ(failures, 0);
    for (const CEvent& event : work) {
        EXPECT_FALSE(IsSet(event));
        EXPECT_EQ(ListedWaiters(const_cast<CEvent&>(event)), 0u);
    }
}

// Many setters against one waiter with short time-outs: a wait that times out while a Set
// arrives must leave the flag for the next wait; in the end every round is accounted for.
TEST(CEvent, SetsRacingTimeOutsAreNotLost)
{
    constexpr int kRounds = 500;
    CEvent event;
    CEvent ack;
    std::atomic<int> consumed{0};
    std::thread consumer([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (WaitForSingleObject(&event, 1) != 0) {
            }
            ++consumed;
            ack.Set();
        }
    });
    int acknowledged = 0;
    for (int i = 0; i < kRounds; ++i) {
        event.Set();
        acknowledged += WaitForSingleObject(&ack, kNoHangMs) == 0 ? 1 : 0;
    }
    consumer.join();
    EXPECT_EQ(consumed, kRounds);
    EXPECT_EQ(acknowledged, kRounds);
}

}  // namespace
}  // namespace Quellin
