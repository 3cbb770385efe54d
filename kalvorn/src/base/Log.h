// Process-wide logging: one sink, one level, lines built on the stack and
// made safe (escaped, cut, Base64-dumped) on the way to the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vantorkit {

enum etLogLevel : std::int32_t {
    eLOG_ERROR = 0,
    eLOG_WARNING = 1,
    eLOG_INFO = 2,
    eLOG_DEBUG = 3,
};

// (level, tag, text); the system always passes a null tag. Called from any thread.
using LogSink = void (*)(std::int32_t level, const char* tag, const char* text);

void SetLogSink(LogSink sink);
LogSink GetLogSink();
void SetLogLevel(std::int32_t level);
std::int32_t GetLogLevel();

// A line of level N is built only when this holds; error lines whenever the level is not negative.
inline bool IsLogLevelEnabled(std::int32_t level)
{
    const std::int32_t current = GetLogLevel();
    return level <= 0 ? current >= 0 : current >= level;
}

// One statement under construction; its end hands the text to the sink.
class CLogLine {
public:
    explicit CLogLine(std::int32_t level);
    ~CLogLine();
    CLogLine(const CLogLine&) = delete;
    CLogLine& operator=(const CLogLine&) = delete;

    std::ostream& Stream() { return m_Text; }

private:
    std::int32_t m_nLevel;
    const char* m_pTag = nullptr;
    std::ostringstream m_Text;
};

// Maximum size of the text handed to the sink, before the cut marker.
constexpr std::size_t kMaxLogTextSize = 16384;
constexpr std::size_t kMaxUnprintableRun = 10;

struct CEscapedLogText {
    std::string text;
    bool stopped = false;       // a run longer than the maximum ended the escaping
    std::size_t stopPosition = 0;  // length of the escaped part before the raw tail
};

CEscapedLogText EscapeUnprintableLogText(std::string_view input, std::size_t maxRun = kMaxUnprintableRun);
// Replaces text[stopPosition..] by its Base64 dump.
void AppendBase64DumpOfLogTail(std::string& text, std::size_t stopPosition);
// Everything the emitter does to a text before the sink sees it.
std::string MakeLogTextSafe(std::string text);

// Hides the values of "bodyText", "description" and "nonce".
std::string MaskSensitiveLogData(const std::string& text);

struct CLogRequestId {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t m_unRequestId = kNone;
};
std::ostream& operator<<(std::ostream& os, const CLogRequestId& id);

std::string GetDemangledTypeName(const std::type_info& type);

// "ThreadId[0x...] " for the calling thread.
struct CLogThreadId {};
std::ostream& operator<<(std::ostream& os, const CLogThreadId&);

// "ThreadId[0x...] Class[0xaddr]::Method() ", or without the address when object is null.
struct CLogPrefix {
    const char* className;
    const void* object;
    const char* method;
};
std::ostream& operator<<(std::ostream& os, const CLogPrefix& prefix);

// "Class::Method() this[0xaddr] : ", the form of the credential classes and sessions.
struct CLogThisPrefix {
    const char* className;
    const void* object;
    const char* method;
};
std::ostream& operator<<(std::ostream& os, const CLogThisPrefix& prefix);

// "Class::Method()", for lines that carry neither the thread nor the object.
struct CLogMethod {
    const char* className;
    const char* method;
};
std::ostream& operator<<(std::ostream& os, const CLogMethod& name);

}  // namespace vantorkit

// Tests the level before anything is built: VT_LOG(2) << "text";
#define VT_LOG(level)                                   \
    if (!::vantorkit::IsLogLevelEnabled(level)) {       \
    } else                                              \
        ::vantorkit::CLogLine(level).Stream()

#define VT_LOG_ERROR VT_LOG(::vantorkit::eLOG_ERROR)
#define VT_LOG_WARNING VT_LOG(::vantorkit::eLOG_WARNING)
#define VT_LOG_INFO VT_LOG(::vantorkit::eLOG_INFO)
#define VT_LOG_DEBUG VT_LOG(::vantorkit::eLOG_DEBUG)

// Prefix of a member function's line: VT_LOG_INFO << VT_PREFIX("CEventLoop", "Run") << "...";
#define VT_PREFIX(className, method) ::vantorkit::CLogPrefix{className, this, method}
#define VT_STATIC_PREFIX(className, method) ::vantorkit::CLogPrefix{className, nullptr, method}
#define VT_THIS_PREFIX(className, method) ::vantorkit::CLogThisPrefix{className, this, method}
