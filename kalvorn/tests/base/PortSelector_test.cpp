#include "base/PortSelector.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;

struct RangeCase {
    const char* name;
    std::uint16_t minimum;
    std::uint16_t maximum;
    std::uint16_t expectedMinimum;
    std::uint16_t expectedMaximum;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class PortRangeBounds : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PortRangeBounds, RaisedAndOrdered)
{
    const RangeCase& c = GetParam();
    const CPortRange range(c.minimum, c.maximum);
    EXPECT_EQ(range.GetMinimum(), c.expectedMinimum);
    EXPECT_EQ(range.GetMaximum(), c.expectedMaximum);

    const CPortSelector selector(range, false);
    EXPECT_EQ(selector.GetPortRange().GetMinimum(), c.expectedMinimum);
    EXPECT_EQ(selector.GetPortRange().GetMaximum(), c.expectedMaximum);
    EXPECT_EQ(selector.GetCurrentPort(), c.expectedMinimum);
}

INSTANTIATE_TEST_SUITE_P(Table, PortRangeBounds,
                         ::testing::Values(RangeCase{"reversed", 2000, 1000, 1024, 2000},
                                           RangeCase{"below_1024", 80, 90, 1024, 1024},
                                           RangeCase{"no_fixed_port", 0, 0, 0, 0},
                                           RangeCase{"only_minimum_zero", 0, 5000, 1024, 5000},
                                           RangeCase{"full", 1024, 65535, 1024, 65535},
                                           RangeCase{"one_port", 5060, 5060, 5060, 5060}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortRange, DefaultAndSinglePort)
{
    EXPECT_EQ(CPortRange().GetMinimum(), 1024);
    EXPECT_EQ(CPortRange().GetMaximum(), 65535);
    EXPECT_EQ(CPortRange(std::uint16_t{0}).GetMaximum(), 0);
    EXPECT_EQ(CPortRange(std::uint16_t{5060}).GetMinimum(), 5060);
    EXPECT_EQ(CPortRange(std::uint16_t{5060}).GetMaximum(), 5060);
    EXPECT_EQ(CPortRange(std::uint16_t{80}).GetMinimum(), 1024);
    EXPECT_EQ(CPortRange(std::uint16_t{80}).GetMaximum(), 65535);
}

// A datagram socket holding a port of the any-address, as another program would.
class CHeldPort {
public:
    explicit CHeldPort(std::uint16_t port) : m_Fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        m_bHeld = m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CHeldPort() { close(m_Fd); }
    bool IsHeld() const { return m_bHeld; }

private:
    int m_Fd;
    bool m_bHeld = false;
};

// Three consecutive free datagram ports, so the test does not depend on fixed numbers.
std::uint16_t FindFreeTriple()
{
    for (std::uint16_t base = 47000; base < 48000; base += 7) {
        CHeldPort a(base), b(base + 1), c(base + 2);
        if (a.IsHeld() && b.IsHeld() && c.IsHeld()) {
            return base;
        }
    }
    return 0;
}

std::vector<std::uint16_t> TriedPorts(const CCapturingLogSink& sink)
{
    std::vector<std::uint16_t> ports;
    const std::string marker = "Unable to bind to port = ";
    for (const std::string& line : sink.Matching(marker)) {
        ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(line.find(marker) + marker.size()))));
    }
    return ports;
}

TEST(PortSelector, StartsAfterTheMinimumAndNeverTriesTheMaximum)
{
    const std::uint16_t base = FindFreeTriple();
    if (base == 0) {
        GTEST_SKIP() << "no three free datagram ports between 47000 and 48000";
    }
    const CPortRange range(base, base + 2);

    CPortSelector free(range, false);
    EXPECT_EQ(free.SelectPort(false), base + 1);

    CCapturingLogSink sink(3);
    {
        CHeldPort held(base + 1);
        ASSERT_TRUE(held.IsHeld());
        CPortSelector selector(range, false);
        EXPECT_EQ(selector.SelectPort(false), base);
        EXPECT_THAT(TriedPorts(sink), ::testing::ElementsAre(base + 1));
        EXPECT_EQ(selector.GetCurrentPort(), base);
    }

    sink.Clear();
    CHeldPort heldLow(base), heldMiddle(base + 1);
    CPortSelector exhausted(range, false);
    EXPECT_EQ(exhausted.SelectPort(false), 0) << "one pass, then no fixed port";
    EXPECT_THAT(TriedPorts(sink), ::testing::ElementsAre(base + 1, base));
    // Every attempt closed its socket.
    EXPECT_EQ(sink.Matching("CPortSelector::IsPortAvailable() shutdown socket(").size(), 2u);
}

TEST(PortSelector, AdvancesOnEachSelection)
{
    const std::uint16_t base = FindFreeTriple();
    if (base == 0) {
        GTEST_SKIP() << "no three free datagram ports between 47000 and 48000";
    }
    CPortSelector selector(CPortRange(base, base + 2), false);
    EXPECT_EQ(selector.SelectPort(false), base + 1);
    EXPECT_EQ(selector.SelectPort(false), base);  // base + 2 is the maximum: wrapped
    EXPECT_EQ(selector.SelectPort(false), base + 1);
}

TEST(PortSelector, NoFixedPortAnswersZero)
{
    CPortSelector selector(CPortRange(0, 0), true);
    EXPECT_EQ(selector.GetCurrentPort(), 0);
    EXPECT_EQ(selector.SelectPort(true), 0);
    EXPECT_EQ(selector.SelectPort(false), 0);
}

TEST(PortSelector, RandomStartLiesInTheRange)
{
    for (int i = 0; i < 50; ++i) {
        const CPortSelector selector(CPortRange(40000, 40010), true);
        EXPECT_GE(selector.GetCurrentPort(), 40000);
        EXPECT_LE(selector.GetCurrentPort(), 40010);
    }
}

TEST(PortSelector, StreamPortInUseIsNotAvailable)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    CCapturingLogSink sink(0);
    CPortSelector selector(CPortRange(), false);
    EXPECT_FALSE(selector.IsPortAvailable(port, true));
    close(listener);
    ASSERT_EQ(sink.Texts().size(), 1u);
    EXPECT_THAT(sink.Texts()[0], ::testing::MatchesRegex("CPortSelector::IsPortAvailable\\(\\): Socket \\([0-9]+\\): "
                                                         "Unable to bind to port = [0-9]+\\. bind returned:  \\(98\\)\\."));
}

}  // namespace
}  // namespace vantorkit
