#include "support/GstSdpCheck.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace vantorkit::test {

namespace fs = std::filesystem;

std::string FieldsOfText(const std::string& text)
{
    std::istringstream lines(text);
    std::ostringstream out;
    std::string line;
    std::string indent;
    auto split = [](const std::string& value, char separator) {
        const auto at = value.find(separator);
        return at == std::string::npos ? std::make_pair(value, std::string())
                                       : std::make_pair(value.substr(0, at), value.substr(at + 1));
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 2 || line[1] != '=') {
            continue;
        }
        const char type = line[0];
        const std::string value = line.substr(2);
        switch (type) {
        case 't':
        case 'r':
        case 'z':
            break;
        case 'c': {
            std::istringstream words(value);
            std::string net, addrtype, address;
            words >> net >> addrtype >> address;
            const auto [host, rest] = split(address, '/');
            const auto [ttl, count] = split(rest, '/');
            out << indent << "c " << net << " " << addrtype << " " << host << " " << (ttl.empty() ? "0" : ttl)
                << " " << (count.empty() ? "0" : count) << "\n";
            break;
        }
        case 'b':
        case 'k':
        case 'a': {
            const auto [name, rest] = split(value, ':');
            out << indent << type << " " << name << " " << rest << "\n";
            break;
        }
        case 'm': {
            std::istringstream words(value);
            std::string media, port, proto, format;
            words >> media >> port >> proto;
            const auto [number, ports] = split(port, '/');
            out << "m " << media << " " << number << " " << (ports.empty() ? "0" : ports) << " " << proto;
            while (words >> format) {
                out << " " << format;
            }
            out << "\n";
            indent = "  ";
            break;
        }
        default:
            out << indent << type << " " << value << "\n";
            break;
        }
    }
    return out.str();
}

std::string GStreamerFields(const std::string& text, std::string& failure)
{
    const fs::path helper = fs::path(KIT_BINARY_DIR) / "bin/gst-sdp-check";
    if (!fs::exists(helper)) {
        failure = "gst-sdp-check is not built";
        return "";
    }
    const fs::path file = fs::temp_directory_path() / ("sdp-corpus-" + std::to_string(::getpid()) + ".sdp");
    std::ofstream(file, std::ios::binary) << text;
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen((helper.string() + " " + file.string()).c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, read);
        }
        status = ::pclose(pipe);
    }
    fs::remove(file);
    if (status != 0) {
        failure = "gst-sdp-check failed on the written text (status " + std::to_string(status) + ")";
        output.clear();
    }
    return output;
}

}  // namespace vantorkit::test
