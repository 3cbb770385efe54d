// The reasons the commands give when the service fails them: some faults are named by the
// text the library gives with the failure, whatever the failure's code.
#pragma once

#include <string>

namespace kalvorn_cli {

// The text on one line: every control character becomes a space.
inline std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return text;
}

// The fault the library's text names, with the text after it; empty when it names none.
inline std::string FaultNamedByMessage(const std::string& message)
{
    const auto has = [&](const char* part) { return message.find(part) != std::string::npos; };
    const std::string detail = " (" + OneLine(message) + ")";
    if (has("too many HTTP redirects") || has("Too many redirects")) {
        return "the service redirects in a loop";
    }
    if (has("larger than")) {
        return "the service's answer is too large" + detail;
    }
    if (has("deadline")) {
        return "the service's answer did not complete before its deadline";
    }
    if (has("Invalid json")) {
        return "the service document is malformed" + detail;
    }
    // A document that parses but lacks what the client needs: resource discovery's hrefs, a
    // created call's id.
    if (has("The service document") || has("response has no")) {
        return "the service document cannot be used: " + OneLine(message);
    }
    return {};
}

}  // namespace kalvorn_cli
