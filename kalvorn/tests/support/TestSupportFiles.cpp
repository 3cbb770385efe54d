#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/ScratchDirectory.h"

namespace vantorkit::test {

CScratchDirectory::CScratchDirectory()
{
    std::string pattern = ::testing::TempDir() + "kit_scratch_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_Path = pattern;
    }
}

CScratchDirectory::~CScratchDirectory()
{
    std::error_code ignored;
    if (!m_Path.empty()) {
        std::filesystem::remove_all(m_Path, ignored);
    }
}

std::string CScratchDirectory::Write(const std::string& name, const std::string& text) const
{
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

}  // namespace vantorkit::test
