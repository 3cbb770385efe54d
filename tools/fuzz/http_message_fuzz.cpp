// fuzz-lib: kalvorn_static
// A proxy's or server's answer read by the stream clients' HTTP message, in
// pieces split where the first byte says: a complete header has a status from
// 100 to 999 and fields with names and without line breaks; what comes after
// it is body; a malformed message takes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/httpmessage/HttpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using platform::httpmessage::CHttpMessage;
    if (size == 0) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    CHttpMessage message = CHttpMessage::CreateEmptyResponse();
    const bool first = message.AppendBytes(data + 1, split);
    const bool second = message.AppendBytes(data + 1 + split, size - 1 - split);
    if (message.IsMalformed() == (first && second)) {
        std::abort();
    }
    if (message.IsHeaderComplete()) {
        if (message.GetResponseStatusCode() < 100 || message.GetResponseStatusCode() > 999) {
            std::abort();
        }
        for (const auto& [name, value] : message.AllHeaderFields().Fields()) {
            if (name.empty() || name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
                std::abort();
            }
        }
    } else if (!message.Body().empty()) {
        std::abort();
    }
    if (message.IsMalformed() && message.AppendBytes(data, size)) {
        std::abort();
    }
    return 0;
}
