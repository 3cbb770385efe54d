#include "platform/system/Battery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::system {

namespace {
constexpr float kUnknownLevel = -1.0f;

std::string ReadFirstLine(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}
}  // namespace

float ReadBatteryLevel(const std::string& powerSupplyDirectory)
{
    std::error_code error;
    std::vector<std::filesystem::path> supplies;
    for (const auto& entry : std::filesystem::directory_iterator(powerSupplyDirectory, error)) {
        supplies.push_back(entry.path());
    }
    std::sort(supplies.begin(), supplies.end());
    for (const std::filesystem::path& supply : supplies) {
        if (ReadFirstLine(supply / "type") != "Battery") {
            continue;
        }
        const std::string capacity = ReadFirstLine(supply / "capacity");
        try {
            std::size_t used = 0;
            const int percent = std::stoi(capacity, &used);
            if (used == capacity.size() && percent >= 0 && percent <= 100) {
                return static_cast<float>(percent);
            }
        } catch (const std::exception&) {
        }
        return kUnknownLevel;
    }
    return kUnknownLevel;
}

float GetBatteryLevel() { return ReadBatteryLevel("/sys/class/power_supply"); }

}  // namespace platform::system
