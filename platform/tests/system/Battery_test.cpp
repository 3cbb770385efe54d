#include "platform/system/Battery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::system {
namespace {

struct Supply {
    const char* name;
    const char* type;
    const char* capacity;  // null: no capacity file
};

struct BatteryCase {
    const char* name;
    std::vector<Supply> supplies;
    float level;
};

void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class BatteryTest : public ::testing::TestWithParam<BatteryCase> {
protected:
    std::filesystem::path root = std::filesystem::path(KIT_BINARY_DIR) / ("power_supply." + std::to_string(getpid()));
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_P(BatteryTest, FirstBatteryByNameOrMinusOne)
{
    for (const Supply& supply : GetParam().supplies) {
        const std::filesystem::path dir = root / supply.name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "type") << supply.type << "\n";
        if (supply.capacity != nullptr) {
            std::ofstream(dir / "capacity") << supply.capacity << "\n";
        }
    }
    EXPECT_EQ(ReadBatteryLevel(root.string()), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatteryTest,
    ::testing::Values(BatteryCase{"NoDirectory", {}, -1.0f},
                      BatteryCase{"MainsOnly", {{"AC", "Mains", nullptr}}, -1.0f},
                      BatteryCase{"Battery", {{"AC", "Mains", nullptr}, {"BAT0", "Battery", "87"}}, 87.0f},
                      BatteryCase{"FirstByName", {{"BAT1", "Battery", "10"}, {"BAT0", "Battery", "55"}}, 55.0f},
                      BatteryCase{"NoCapacity", {{"BAT0", "Battery", nullptr}}, -1.0f},
                      BatteryCase{"Garbage", {{"BAT0", "Battery", "full"}}, -1.0f},
                      BatteryCase{"OutOfRange", {{"BAT0", "Battery", "140"}}, -1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::system
