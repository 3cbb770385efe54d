#include "platform/system/DeviceInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

namespace platform::system {
namespace {

TEST(DeviceInfo, OSVersionHasTwoNumbersOrThreeWhenTheThirdIsNotZero)
{
    EXPECT_EQ(FormatOSVersionString("Linux", "6.1.0-18-amd64"), "Linux 6_1");
    EXPECT_EQ(FormatOSVersionString("Linux", "5.15.146.1-microsoft-standard"), "Linux 5_15_146");
    EXPECT_EQ(FormatOSVersionString("Linux", "6.18.44-fc-v1607"), "Linux 6_18_44");
    EXPECT_EQ(FormatOSVersionString("Linux", "4.19"), "Linux 4_19");
    EXPECT_EQ(FormatOSVersionString("Linux", "6"), "Linux 6_0");
    EXPECT_EQ(FormatOSVersionString("Linux", "custom"), "Linux 0_0");
    EXPECT_TRUE(std::regex_match(GetOSVersionString(), std::regex("Linux [0-9]+_[0-9]+(_[0-9]+)?")));
}

TEST(DeviceInfo, ModelIsTheTrimmedProductName)
{
    const std::string path = ::testing::TempDir() + "product_name_" + std::to_string(getpid());
    {
        std::ofstream file(path);
        file << "  Standard PC\x01 (Q35)  \n";
    }
    EXPECT_EQ(ReadDeviceModel(path), "Standard PC (Q35)");
    {
        std::ofstream file(path);
        file << "\n";
    }
    EXPECT_EQ(ReadDeviceModel(path), "");
    std::remove(path.c_str());
    EXPECT_EQ(ReadDeviceModel(path), "");
}

}  // namespace
}  // namespace platform::system
