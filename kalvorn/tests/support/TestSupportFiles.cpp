#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/RequiredProgram.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test {

bool IsProgramAvailable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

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
