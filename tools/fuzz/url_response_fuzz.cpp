// fuzz-lib: kalvorn_static
// Response header lines as a server sends them (split at line feeds) read by the
// URL session; every field it keeps has a name and holds no line break, the
// status stays a three-digit number or 0, and a response said to be all safe holds no
// carriage return, line feed or NUL in any name or value. Read again into the same
// response, cleared, the lines give the same fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/urlsession/UrlRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::urlsession;
    using namespace std::string_literals;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CHttpUrlResponse building;
    const auto read = [&input](CHttpUrlResponse& response) {
        std::string lastName;
        std::size_t start = 0;
        while (start <= input.size()) {
            const std::size_t end = std::min(input.find('\n', start), input.size());
            std::string_view line = input.substr(start, end - start);
            while (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            ReadResponseHeaderLine(line, response, lastName);
            start = end + 1;
        }
    };
    read(building);
    // Read again over the texts of the first reading, cleared: the same response.
    CHttpUrlResponse again = building;
    again.Clear();
    read(again);
    const auto first = building.headers.Fields();
    const auto second = again.headers.Fields();
    if (again.statusCode != building.statusCode || again.headers.AllSafe() != building.headers.AllSafe() ||
        !std::equal(first.begin(), first.end(), second.begin(), second.end())) {
        std::abort();
    }
    if (building.statusCode < 0 || building.statusCode > 999) {
        std::abort();
    }
    const auto unsafe = [](const std::string& text) { return text.find_first_of("\r\n\0"s) != std::string::npos; };
    for (const auto& [name, value] : building.headers.Fields()) {
        if (name.empty() || name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
            std::abort();
        }
        if (building.headers.AllSafe() && (unsafe(name) || unsafe(value))) {
            std::abort();
        }
    }
    return 0;
}
