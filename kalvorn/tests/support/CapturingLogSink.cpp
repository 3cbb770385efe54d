#include "support/CapturingLogSink.h"

#include <mutex>

#include "base/Log.h"

namespace vantorkit::test {

namespace {
std::mutex g_Mutex;
std::vector<CapturedLine> g_Lines;

void Capture(std::int32_t level, const char*, const char* text)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Lines.push_back({level, text});
}
}  // namespace

CCapturingLogSink::CCapturingLogSink(std::int32_t level)
    : m_nPreviousLevel(GetLogLevel()), m_PreviousSink(GetLogSink())
{
    Clear();
    SetLogLevel(level);
    SetLogSink(&Capture);
}

CCapturingLogSink::~CCapturingLogSink()
{
    SetLogSink(m_PreviousSink);
    SetLogLevel(m_nPreviousLevel);
    // Taking the lock orders every line written so far before the lines' destruction.
    Clear();
}

std::vector<CapturedLine> CCapturingLogSink::Lines() const
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Lines;
}

std::vector<std::string> CCapturingLogSink::Texts() const
{
    std::vector<std::string> texts;
    for (const auto& line : Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<std::string> CCapturingLogSink::Matching(const std::string& part) const
{
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
        if (line.text.find(part) != std::string::npos) {
            found.push_back(line.text);
        }
    }
    return found;
}

void CCapturingLogSink::Clear()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Lines.clear();
}

}  // namespace vantorkit::test
