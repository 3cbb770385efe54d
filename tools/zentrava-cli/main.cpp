// zentrava-cli: tries the video codec library from the command line.
#include "Command.h"
#include "qlVideo.h"

namespace zentrava_cli {

std::string LibraryVersion()
{
    // All three start at zero, so the string is built from defined values; 1, 2 and 3 give
    // "1.2.3".
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    getQlCodecVersion(&major, &minor, &build);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

}  // namespace zentrava_cli

int main(int argc, char** argv)
{
    // RunTool's result becomes the exit status, and the arguments go on to it unchanged.
    return kit_cli::RunTool("zentrava-cli",
                            "zentrava-cli: tries the video codec library: H.264 encoding with layers, RTP, FEC and "
                            "decoding.",
                            argc, argv);
}
