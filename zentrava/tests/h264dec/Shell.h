// Runs the command-line tools the decoder tests compare against (ffmpeg, x264, h264-trace).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace h264test {

// The command's standard output.
inline std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

inline std::string Quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// ffmpeg's MD5 of every picture of an H.264 stream (framemd5, I420), one a line.
inline std::string FfmpegFrameMd5(const std::filesystem::path& stream)
{
    return RunCommand("ffmpeg -v error -i " + Quote(stream) +
                      " -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }'");
}

}  // namespace h264test
