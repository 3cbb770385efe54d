/*
 * Collects log lines in one file-level list, because a sink is a bare function pointer and has no
 * object to store them in. Capture appends under the mutex and wakes waiters; the readers copy the
 * list or search it under that same lock. Instances therefore share their lines: creating or
 * destroying one empties the list for all.
 */
#include "support/CapturingLogSink.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/Log.h"

namespace vantorkit::test {

namespace {
std::mutex g_Mutex;
std::condition_variable g_Captured;
std::vector<CapturedLine> g_Lines;

void Capture(std::int32_t level, const char*, const char* text)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Lines.push_back({level, text});
    g_Captured.notify_all();
}
}  // namespace

CCapturingLogSink::CCapturingLogSink(std::int32_t level)
    : m_nPreviousLevel(GetLogLevel()), m_PreviousSink(GetLogSink())
{
    // Emptied before the sink goes in, so lines left from earlier are gone and the first new one
    // is kept.
    Clear();
    SetLogLevel(level);
    SetLogSink(&Capture);
}

CCapturingLogSink::~CCapturingLogSink()
{
    // A sink installed meanwhile (the host's, once per process) stays.
    if (GetLogSink() == &Capture) {
        SetLogSink(m_PreviousSink);
    }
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

bool CCapturingLogSink::WaitForMatching(const std::string& part, std::size_t count,
                                        std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(g_Mutex);
    // The condition is checked under the lock and once before any wait, so lines already there, or
    // a count of 0, return at once. A line holding the part twice counts once.
    return g_Captured.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(g_Lines.begin(), g_Lines.end(), [&](const CapturedLine& line) {
                   return line.text.find(part) != std::string::npos;
               })) >= count;
    });
}

}  // namespace vantorkit::test
