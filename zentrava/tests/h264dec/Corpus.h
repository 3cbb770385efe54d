// Stream corpora of the decoder tests: a script of tools/h264-trace writes
// NAME.264 streams with NAME.md5 (ffmpeg's MD5 of every picture) and, for some,
// NAME.x264.md5 (the MD5s of x264's own reconstruction) into a fresh folder of
// the build tree, and every stream is decoded by h264-trace --md5.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "h264dec/Shell.h"

namespace h264test {

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An empty folder of the build tree, one per test and process, so that neither parallel tests
// nor the same test run alone and in its whole program share it; removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : m_Path(std::filesystem::path(KIT_BINARY_DIR) / "test-scratch" / (name + "." + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_Path; }

private:
    const std::filesystem::path m_Path;
};

// Runs tools/h264-trace/SCRIPT into `dir`; true when it succeeded.
inline bool MakeCorpus(const char* script, const std::filesystem::path& dir)
{
    const std::filesystem::path path = std::filesystem::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / script;
    return std::system((Quote(path) + " " + Quote(dir)).c_str()) == 0;
}

// The streams of `dir` that come with ffmpeg's MD5s, sorted.
inline std::vector<std::filesystem::path> CorpusStreams(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> streams;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".md5" && std::filesystem::path(path.stem()).extension() != ".x264") {
            std::filesystem::path stream = path;
            streams.push_back(stream.replace_extension(".264"));
        }
    }
    std::sort(streams.begin(), streams.end());
    return streams;
}

// The MD5s of our pictures, decoded with the processor's best kernels or with those of `level`.
inline std::string OurFrameMd5(const std::filesystem::path& stream, const char* level = nullptr)
{
    const std::filesystem::path tool = std::filesystem::path(KIT_BINARY_DIR) / "bin" / "h264-trace";
    const std::string cpu = level != nullptr ? std::string(" --cpu ") + level : std::string();
    return RunCommand(Quote(tool) + cpu + " --md5 " + Quote(stream));
}

// Every picture of every stream of `dir` has ffmpeg's MD5 and, where the
// corpus kept it, the MD5 of x264's reconstruction, with the best kernels and
// with the scalar ones; at least `minReconstructed` streams come with the latter.
inline void ExpectEveryPictureEqualsFfmpegs(const std::filesystem::path& dir, size_t minStreams,
                                            size_t minReconstructed = 0)
{
    const std::vector<std::filesystem::path> streams = CorpusStreams(dir);
    EXPECT_GE(streams.size(), minStreams);
    size_t reconstructed = 0;
    for (const std::filesystem::path& stream : streams) {
        std::filesystem::path md5 = stream;
        const std::string expected = ReadText(md5.replace_extension(".md5"));
        EXPECT_FALSE(expected.empty()) << stream.filename();
        const std::string ours = OurFrameMd5(stream);
        EXPECT_EQ(ours, expected) << stream.filename();
        EXPECT_EQ(OurFrameMd5(stream, "c"), expected) << stream.filename() << " with the scalar kernels";
        const std::filesystem::path x264Md5 = md5.replace_extension(".x264.md5");
        if (std::filesystem::exists(x264Md5)) {
            ++reconstructed;
            EXPECT_EQ(ours, ReadText(x264Md5)) << stream.filename() << " against x264's reconstruction";
        }
    }
    EXPECT_GE(reconstructed, minReconstructed);
}

}  // namespace h264test
