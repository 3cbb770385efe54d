// A new empty directory under the test temporary directory, removed with its
// contents at the end of the scope.
#pragma once

#include <filesystem>
#include <string>

namespace vantorkit::test {

class CScratchDirectory {
public:
    CScratchDirectory();
    ~CScratchDirectory();
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return (m_Path / name).string(); }
    // Writes the text to the file (replacing it) and answers its path.
    std::string Write(const std::string& name, const std::string& text) const;
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_Path / name); }

private:
    std::filesystem::path m_Path;
};

}  // namespace vantorkit::test
