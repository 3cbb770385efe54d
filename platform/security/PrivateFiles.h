// Files only the process's user may read: directories 0700, files 0600, each
// file replaced atomically (written aside, synced, then renamed over).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform::security {

// Makes the directory and its missing parents; the directory itself ends 0700.
bool MakePrivateDirectory(const std::string& path);
bool WriteFileAtomically(const std::string& path, const std::string& contents);
// Nothing when the file cannot be read or is larger than the limit.
std::optional<std::string> ReadPrivateFile(const std::string& path, std::size_t maxSize = 1 << 20);

}  // namespace platform::security
