#include "platform/foundation/BackupExclusion.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace platform::foundation {

namespace {

constexpr char kAttribute[] = "user.xdg.robots.backup";

}  // namespace

bool SetExcludedFromBackup(const std::string& path, bool excluded, std::string* reason)
{
    const std::string value = excluded ? "false" : "true";
    if (setxattr(path.c_str(), kAttribute, value.data(), value.size(), 0) == 0) {
        return true;
    }
    if (reason != nullptr) {
        *reason = std::strerror(errno);
    }
    return false;
}

std::optional<bool> IsExcludedFromBackup(const std::string& path)
{
    char value[8];
    const ssize_t length = getxattr(path.c_str(), kAttribute, value, sizeof value);
    if (length < 0) {
        return std::nullopt;
    }
    const std::string text(value, static_cast<std::size_t>(length));
    if (text == "false") {
        return true;
    }
    if (text == "true") {
        return false;
    }
    return std::nullopt;
}

}  // namespace platform::foundation
