#include "PictureFiles.h"

#include <cerrno>
#include <cstring>

#include "CommandLine.h"

namespace zentrava_cli {

bool ReadWholeFile(const char* command, const char* path, std::vector<std::uint8_t>* bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        kit_cli::Report(command, "cannot open %s: %s", path, std::strerror(errno));
        return false;
    }
    bytes->clear();
    std::uint8_t block[65536];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof(block), file)) != 0) {
        bytes->insert(bytes->end(), block, block + count);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        kit_cli::Report(command, "cannot read %s", path);
    }
    return !failed;
}

YuvWriter::~YuvWriter()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool YuvWriter::Open(const char* path)
{
    m_path = path;
    m_pFile = std::fopen(path, "wb");
    if (m_pFile == nullptr) {
        kit_cli::Report(m_command, "cannot create %s: %s", path, std::strerror(errno));
        return false;
    }
    return true;
}

void YuvWriter::WritePicture(const std::uint8_t* const planes[3], const std::int32_t pitches[3], std::int32_t width,
                             std::int32_t height)
{
    WritePlane(planes[0], pitches[0], width, height);
    WritePlane(planes[1], pitches[1], width / 2, height / 2);
    WritePlane(planes[2], pitches[2], width / 2, height / 2);
    ++m_pictures;
}

void YuvWriter::WritePlane(const std::uint8_t* plane, std::int32_t pitch, std::int32_t width, std::int32_t rows)
{
    if (m_pFile == nullptr || plane == nullptr || width <= 0) {
        return;
    }
    for (std::int32_t row = 0; row < rows; ++row) {
        const std::uint8_t* line = plane + static_cast<std::ptrdiff_t>(row) * pitch;
        if (std::fwrite(line, 1, static_cast<std::size_t>(width), m_pFile) != static_cast<std::size_t>(width)) {
            m_failed = true;
        }
    }
}

bool YuvWriter::Close()
{
    if (m_pFile != nullptr && std::fclose(m_pFile) != 0) {
        m_failed = true;
    }
    m_pFile = nullptr;
    if (m_failed) {
        kit_cli::Report(m_command, "cannot write %s", m_path.c_str());
    }
    return !m_failed;
}

}  // namespace zentrava_cli
