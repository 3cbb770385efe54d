#include "base/http/DynamicProxyExceptionList.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/http/EndpointInfo.h"

namespace vantorkit {
namespace {

TEST(DynamicProxyExceptionList, AddTwiceThenClear)
{
    CDynamicProxyExceptionList list;
    list.Add("alpha:443");
    list.Add("alpha:443");
    EXPECT_TRUE(list.Contains("alpha:443"));
    EXPECT_FALSE(list.Contains("alpha:80"));
    list.Clear();
    EXPECT_FALSE(list.Contains("alpha:443"));
}

TEST(DynamicProxyExceptionList, EndpointTextAlwaysCarriesThePort)
{
    CDynamicProxyExceptionList list;
    list.Add(CEndpointInfo("https://alpha/path").GetHostAndPort(true));
    EXPECT_TRUE(list.Contains("alpha:443"));
    EXPECT_TRUE(list.Contains(CEndpointInfo("wss://alpha:443/ws").GetHostAndPort(true)));
    EXPECT_FALSE(list.Contains(CEndpointInfo("https://alpha/").GetHostAndPort(false)));
}

TEST(DynamicProxyExceptionList, SharedByThreads)
{
    CDynamicProxyExceptionList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string endpoint = "host" + std::to_string(t) + ":" + std::to_string(i);
                list.Add(endpoint);
                EXPECT_TRUE(list.Contains(endpoint));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(list.Contains("host3:499"));
}

}  // namespace
}  // namespace vantorkit
