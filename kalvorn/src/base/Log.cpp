#include "base/Log.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/DataUtils.h"
#include "base/StringUtils.h"

namespace vantorkit {

namespace {

std::atomic<LogSink> g_LogSink{nullptr};
std::atomic<std::int32_t> g_nLogLevel{0};

constexpr char kTooLarge[] = "... too large log size";
constexpr char kDumpHeader[] = "... unprintable\nBase64 dump of the remaining part of the log message:\n";
constexpr std::size_t kDumpLineLength = 64;

}  // namespace

void SetLogSink(LogSink sink) { g_LogSink.store(sink, std::memory_order_relaxed); }
LogSink GetLogSink() { return g_LogSink.load(std::memory_order_relaxed); }
void SetLogLevel(std::int32_t level) { g_nLogLevel.store(level, std::memory_order_relaxed); }
std::int32_t GetLogLevel() { return g_nLogLevel.load(std::memory_order_relaxed); }

CLogLine::CLogLine(std::int32_t level) : m_nLevel(level) {}

CLogLine::~CLogLine()
{
    const LogSink sink = GetLogSink();
    if (sink == nullptr) {
        return;
    }
    const std::string text = MakeLogTextSafe(std::move(m_Text).str());
    sink(m_nLevel, m_pTag, text.c_str());
}

CEscapedLogText EscapeUnprintableLogText(std::string_view input, std::size_t maxRun)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    CEscapedLogText result;
    result.text.reserve(input.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (!IsNonPrintableCharacter(byte)) {
            result.text.push_back(static_cast<char>(byte));
            run = 0;
            continue;
        }
        if (run == maxRun) {
            // The (maxRun + 1)th unprintable byte in a row: take back the run's
            // escapes and keep the raw bytes from the run's first byte on.
            result.text.resize(result.text.size() - 3 * maxRun);
            result.stopped = true;
            result.stopPosition = result.text.size();
            result.text.append(input.substr(i - maxRun));
            return result;
        }
        result.text.push_back('%');
        result.text.push_back(kHex[byte >> 4]);
        result.text.push_back(kHex[byte & 0x0F]);
        ++run;
    }
    return result;
}

void AppendBase64DumpOfLogTail(std::string& text, std::size_t stopPosition)
{
    stopPosition = std::min(stopPosition, text.size());
    const std::string encoded =
        Base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()) + stopPosition, text.size() - stopPosition);
    text.resize(stopPosition);
    text.append(kDumpHeader);
    for (std::size_t pos = 0; pos < encoded.size(); pos += kDumpLineLength) {
        text.append(encoded, pos, kDumpLineLength);
        text.push_back('\n');
    }
}

std::string MakeLogTextSafe(std::string text)
{
    CEscapedLogText escaped = EscapeUnprintableLogText(text);
    text = std::move(escaped.text);
    if (escaped.stopped) {
        AppendBase64DumpOfLogTail(text, escaped.stopPosition);
    }
    if (text.size() >= 2 && text.back() == '\n') {
        text.pop_back();
    }
    if (text.size() > kMaxLogTextSize) {
        text.resize(kMaxLogTextSize);
        text.append(kTooLarge);
    }
    return text;
}

namespace {

struct CValueRange {
    std::size_t start;  // opening quote
    std::size_t end;    // one past the closing quote, or the text's end
    bool closed;
};

// Finds the next value of key from pos; false when the key has no further value.
bool FindSensitiveValue(const std::string& text, std::string_view key, std::size_t pos, CValueRange& range)
{
    const std::size_t occurrence = text.find(key, pos);
    if (occurrence == std::string::npos) {
        return false;
    }
    const std::size_t open = text.find('"', occurrence + key.size() + 1);
    if (open == std::string::npos) {
        return false;
    }
    std::size_t search = open + 1;
    for (;;) {
        const std::size_t quote = text.find('"', search);
        if (quote == std::string::npos) {
            range = {open, text.size(), false};
            return true;
        }
        if (text[quote - 1] != '\\') {
            range = {open, quote + 1, true};
            return true;
        }
        search = quote + 1;
    }
}

std::size_t ValueLength(const CValueRange& range)
{
    return range.end - range.start - (range.closed ? 2 : 1);
}

}  // namespace

std::string MaskSensitiveLogData(const std::string& text)
{
    static constexpr std::string_view kKeys[]{"bodyText", "description", "nonce"};
    if (text.empty()) {
        return text;
    }
    bool anyValue = false;
    std::vector<CValueRange> ranges;
    for (const std::string_view key : kKeys) {
        CValueRange range{};
        std::size_t pos = 0;
        while (FindSensitiveValue(text, key, pos, range)) {
            anyValue = true;
            if (ValueLength(range) > 0) {
                ranges.push_back(range);
            }
            pos = range.start;
        }
    }
    if (!anyValue) {
        return text;
    }
    if (ranges.empty()) {
        return "Error Get Sensitive Data Info Fail. Can't display the content because it's impossible to hide "
               "sensitive data.";
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const CValueRange& a, const CValueRange& b) { return a.start < b.start; });
    std::vector<CValueRange> merged;
    for (const CValueRange& range : ranges) {
        if (!merged.empty() && range.start < merged.back().end) {
            if (range.end > merged.back().end) {
                merged.back().end = range.end;
                merged.back().closed = range.closed;
            }
        } else {
            merged.push_back(range);
        }
    }
    try {
        std::size_t hidden = 0;
        for (const CValueRange& range : merged) {
            hidden += range.end - range.start;
        }
        std::string result;
        result.reserve(text.size() - hidden + 16 * merged.size());
        std::size_t copied = 0;
        for (const CValueRange& range : merged) {
            result.append(text, copied, range.start - copied);
            result.append("\"* Length:");
            result.append(std::to_string(ValueLength(range)));
            result.push_back('"');
            copied = range.end;
        }
        result.append(text, copied, std::string::npos);
        return result;
    } catch (const std::bad_alloc& failure) {
        return std::string("CopyInputWithoutSensitiveData FAIL. Functions needs to allocate storage and fails.") +
               failure.what();
    }
}

std::ostream& operator<<(std::ostream& os, const CLogRequestId& id)
{
    if (id.m_unRequestId != CLogRequestId::kNone) {
        os << "[Request id = " << std::dec << id.m_unRequestId << "] ";
    }
    return os;
}

std::string GetDemangledTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                               std::free);
    if (status == 0 && name) {
        return name.get();
    }
    return type.name();
}

std::ostream& operator<<(std::ostream& os, const CLogThreadId&)
{
    return os << "ThreadId[" << reinterpret_cast<const void*>(pthread_self()) << "] ";
}

std::ostream& operator<<(std::ostream& os, const CLogPrefix& prefix)
{
    os << CLogThreadId{} << prefix.className;
    if (prefix.object != nullptr) {
        os << "[0x" << std::hex << reinterpret_cast<std::uintptr_t>(prefix.object) << std::dec << "]";
    }
    return os << "::" << prefix.method << "() ";
}

std::ostream& operator<<(std::ostream& os, const CLogThisPrefix& prefix)
{
    return os << prefix.className << "::" << prefix.method << "() this[0x" << std::hex
              << reinterpret_cast<std::uintptr_t>(prefix.object) << std::dec << "] : ";
}

std::ostream& operator<<(std::ostream& os, const CLogMethod& name)
{
    return os << name.className << "::" << name.method << "()";
}

}  // namespace vantorkit
