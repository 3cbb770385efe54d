#include "base/http/ProxyInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "base/Log.h"

#include "base/http/ProxyMode.h"

namespace vantorkit {
namespace {

std::string Logged(const CProxyInfo& proxy)
{
    std::ostringstream text;
    text << proxy;
    return text.str();
}

TEST(ProxyInfo, DefaultIsUndecided)
{
    const CProxyInfo proxy;
    EXPECT_EQ(proxy.GetType(), CProxyInfo::eHTTP_ANY);
    EXPECT_EQ(proxy.GetHost(), "");
    EXPECT_EQ(proxy.GetPort(), 0);
    EXPECT_EQ(Logged(proxy), "Host[:0] Type[eHTTP_ANY]");
}

TEST(ProxyInfo, HostPortLeavesOutAZeroPortButTheLogFormDoesNot)
{
    const CProxyInfo beta(CProxyInfo::eHTTP, "beta", 0);
    EXPECT_EQ(beta.GetHostPort(), "beta");
    EXPECT_EQ(Logged(beta), "Host[beta:0] Type[eHTTP]");

    const CProxyInfo noHost(CProxyInfo::eSOCKS, "", 1080);
    EXPECT_EQ(noHost.GetHostPort(), "");

    const CProxyInfo full(CProxyInfo::eHTTPS, "proxy.example", 3128);
    EXPECT_EQ(full.GetHostPort(), "proxy.example:3128");
    EXPECT_EQ(Logged(full), "Host[proxy.example:3128] Type[eHTTPS]");
}

TEST(ProxyInfo, TypeAndModeNames)
{
    std::ostringstream text;
    for (int type = 0; type <= 4; ++type) {
        ProxyTypeToString(text, static_cast<CProxyInfo::eProxyType>(type)) << ' ';
    }
    for (int mode = 0; mode <= 2; ++mode) {
        ProxyModeToString(text, static_cast<ProxyMode>(mode)) << ' ';
    }
    EXPECT_EQ(text.str(),
              "eDIRECT eHTTP eHTTPS eHTTP_ANY eSOCKS eNO_PROXY eUSE_OPERATING_SYSTEM_SETTINGS "
              "eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN ");
}

void PrintToStandardError(std::int32_t, const char*, const char* text) { std::fprintf(stderr, "%s\n", text); }

TEST(ProxyInfoDeathTest, UnknownValuesAreBrokenInvariants)
{
    std::ostringstream text;
    const auto fatal = [](auto&& call) {
        SetLogSink(&PrintToStandardError);
        SetLogLevel(0);
        call();
    };
    EXPECT_DEATH(fatal([&] { ProxyTypeToString(text, static_cast<CProxyInfo::eProxyType>(5)); }),
                 "Fatal error at .*ProxyInfo.cpp:[0-9]+\\. Unhandled switch case");
    EXPECT_DEATH(fatal([&] { ProxyModeToString(text, static_cast<ProxyMode>(3)); }),
                 "Fatal error at .*ProxyMode.cpp:[0-9]+\\. Unhandled switch case");
}

}  // namespace
}  // namespace vantorkit
