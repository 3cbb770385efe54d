// File helpers of the commands: whole input files, and raw I420 output written plane by plane
// without row padding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zentrava_cli {

// False (with "zentrava-cli COMMAND: ..." on standard error) when the file cannot be read.
bool ReadWholeFile(const char* command, const char* path, std::vector<std::uint8_t>* bytes);

class YuvWriter {
public:
    // Its messages name the command: "zentrava-cli COMMAND: ...".
    explicit YuvWriter(const char* command) : m_command(command) {}
    ~YuvWriter();
    YuvWriter(const YuvWriter&) = delete;
    YuvWriter& operator=(const YuvWriter&) = delete;

    // False (with a message on standard error) when the file cannot be created.
    bool Open(const char* path);
    // Appends one picture: width x height luma samples, then the two chroma planes of
    // width/2 x height/2 each. A write error is remembered.
    void WritePicture(const std::uint8_t* const planes[3], const std::int32_t pitches[3], std::int32_t width,
                      std::int32_t height);
    // Closes the file; false (with a message) when any write failed.
    bool Close();

    unsigned pictures() const { return m_pictures; }

private:
    void WritePlane(const std::uint8_t* plane, std::int32_t pitch, std::int32_t width, std::int32_t rows);

    const char* m_command;
    std::FILE* m_pFile = nullptr;
    std::string m_path;
    unsigned m_pictures = 0;
    bool m_failed = false;
};

}  // namespace zentrava_cli
