// kalvorn-cli about: how the library was built, its logging and its thread naming.
#include <cstdio>

#include "Command.h"
#include "base/Log.h"
#include "base/Thread.h"

namespace kalvorn_cli {
namespace {

// Puts the library's lines on standard output, indented among the command's own, so that the
// sink's text can be seen as it arrives.
void PrintSink(std::int32_t level, const char*, const char* text)
{
    std::printf("  log[%d] %s\n", level, text);
}

// Returns at once, since the thread is started only to show its name.
void* NameThread(void*) { return nullptr; }

int RunAbout(int argc, char**)
{
    // The command's own name counts as one, so 1 means no arguments.
    if (argc != 1) {
        return UsageError("about", "takes no arguments");
    }
#ifdef __clang__
    constexpr const char* kCompiler = "clang++ " __clang_version__;
#else
    constexpr const char* kCompiler = "g++ " __VERSION__;
#endif
    // Takes the two digits of the year out of __cplusplus: 201703 / 100 is 2017, and 2017 % 100 is
    // 17.
    std::printf("kalvorn: built %s with %s, C++%ld, %s\n", __DATE__, kCompiler, __cplusplus / 100 % 100,
                KIT_BUILD_TYPE);
    vantorkit::SetLogSink(&PrintSink);
    vantorkit::SetLogLevel(vantorkit::eLOG_INFO);
    std::printf("logging (escaping, masking, cut at %zu bytes):\n", vantorkit::kMaxLogTextSize);
    VT_LOG_INFO << "a line with a control byte \x01 and a tab\t kept";
    VT_LOG_INFO << vantorkit::MaskSensitiveLogData(R"({"bodyText":"hidden","state":"shown"})");
    VT_LOG_DEBUG << "debug lines are not built at level 2";
    vantorkit::CThread thread(true);
    const bool started = thread.Start("Norvane Vantor Event Loop", &NameThread, nullptr);
    // Linux keeps at most 15 characters of a thread's name, fewer than the name asked for here
    // has.
    std::printf("threads: started=%s, kernel name \"%s\"\n", started ? "yes" : "no",
                vantorkit::CThread::PlatformThreadName("Norvane Vantor Event Loop").c_str());
    thread.End(2000);
    // Takes PrintSink out again, so that later lines do not reach it.
    vantorkit::SetLogSink(nullptr);
    return 0;
}

const CommandRegistration registration{"about", "", "build facts, a log line through the sink, thread naming",
                                       &RunAbout};

}  // namespace
}  // namespace kalvorn_cli
