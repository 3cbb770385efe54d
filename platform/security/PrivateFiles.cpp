/*
 * Creates directories, writes files and reads them back through plain POSIX calls, with access
 * kept to the owner. A write goes to a randomly named file beside the target and takes the
 * target's name only after every step has succeeded, so a reader finds the old contents or the
 * new, not a mixture.
 */
#include "platform/security/PrivateFiles.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::security {

bool MakePrivateDirectory(const std::string& path)
{
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b" when no
    // slash is left.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // mkdir leaves an existing directory's mode as it was, so the mode is set here in either case.
    return chmod(path.c_str(), 0700) == 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents)
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
        return false;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    const std::string temporary = path + suffix;
    // O_EXCL makes a name already in use an error instead of opening that file.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < contents.size()) {
        const ssize_t count = write(fd, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        ok = count > 0;
        written += ok ? static_cast<std::size_t>(count) : 0;
    }
    // Syncing before the rename keeps the final name from pointing at data not yet on disk.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

std::optional<std::string> ReadPrivateFile(const std::string& path, std::size_t maxSize)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file returns the contents; a read error or a chunk that would pass maxSize
        // returns nothing. A file of exactly maxSize bytes is accepted.
        if (count <= 0 || contents.size() + static_cast<std::size_t>(count) > maxSize) {
            close(fd);
            return count == 0 ? std::optional<std::string>(contents) : std::nullopt;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace platform::security
