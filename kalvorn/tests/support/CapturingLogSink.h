// A log sink for tests: records every line, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorkit::test {

struct CapturedLine {
    std::int32_t level;
    std::string text;
};

// Installs itself as the sink and sets the level for its lifetime; then the sink
// and level it found are back, unless another sink replaced it meanwhile (the host's,
// installed once per process, stays).
class CCapturingLogSink {
public:
    explicit CCapturingLogSink(std::int32_t level = 3);
    ~CCapturingLogSink();

    std::vector<CapturedLine> Lines() const;
    std::vector<std::string> Texts() const;
    // Lines whose text contains the given part.
    std::vector<std::string> Matching(const std::string& part) const;
    // Waits until at least count lines contain the part, at most the time out; whether they do.
    bool WaitForMatching(const std::string& part, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void Clear();

private:
    std::int32_t m_nPreviousLevel;
    void (*m_PreviousSink)(std::int32_t, const char*, const char*);
};

}  // namespace vantorkit::test
