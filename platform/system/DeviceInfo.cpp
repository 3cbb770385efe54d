#include "platform/system/DeviceInfo.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace platform::system {

namespace {
constexpr char kProductNamePath[] = "/sys/class/dmi/id/product_name";
}  // namespace

std::string FormatOSVersionString(const std::string& systemName, const std::string& release)
{
    // Up to three numbers separated by dots; whatever follows ("-18-amd64") is ignored.
    long numbers[3] = {0, 0, 0};
    const char* cursor = release.c_str();
    for (long& number : numbers) {
        if (!std::isdigit(static_cast<unsigned char>(*cursor))) {
            break;
        }
        char* end = nullptr;
        number = std::strtol(cursor, &end, 10);
        cursor = end;
        if (*cursor != '.') {
            break;
        }
        ++cursor;
    }
    std::string text = systemName + " " + std::to_string(numbers[0]) + "_" + std::to_string(numbers[1]);
    if (numbers[2] != 0) {
        text += "_" + std::to_string(numbers[2]);
    }
    return text;
}

std::string GetOSVersionString()
{
    utsname names{};
    if (uname(&names) != 0) {
        return FormatOSVersionString("Linux", "");
    }
    return FormatOSVersionString(names.sysname, names.release);
}

std::string ReadDeviceModel(const std::string& productNamePath)
{
    std::ifstream file(productNamePath);
    std::string line;
    std::getline(file, line);
    // The text goes into a header value: no control characters, no blanks at the ends.
    std::string model;
    for (const char c : line) {
        if (!std::iscntrl(static_cast<unsigned char>(c))) {
            model += c;
        }
    }
    const std::size_t first = model.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return model.substr(first, model.find_last_not_of(' ') - first + 1);
}

std::string GetDeviceModel() { return ReadDeviceModel(kProductNamePath); }

}  // namespace platform::system
