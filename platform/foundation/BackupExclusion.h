// The excluded-from-backup resource value of a file or directory, kept as the
// freedesktop extended attribute "user.xdg.robots.backup" ("false" when
// excluded), which backup tools that honour it skip.
#pragma once

#include <optional>
#include <string>

namespace platform::foundation {

// False, with the system's reason, when the file system keeps no such attribute.
bool SetExcludedFromBackup(const std::string& path, bool excluded, std::string* reason);
// Nothing when the attribute is not set or cannot be read.
std::optional<bool> IsExcludedFromBackup(const std::string& path);

}  // namespace platform::foundation
