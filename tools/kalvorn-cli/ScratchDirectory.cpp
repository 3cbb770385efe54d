/*
 * Makes a uniquely named directory under /tmp and removes it with its contents on destruction.
 */
#include "ScratchDirectory.h"

#include <stdlib.h>

#include <filesystem>

namespace kalvorn_cli {

CScratchDirectory::CScratchDirectory()
{
    // A writable array, since mkdtemp puts the final name in place of the X's.
    char directory[] = "/tmp/kalvorn-cli-XXXXXX";
    if (mkdtemp(directory)) {
        m_sPath = directory;
    }
}

CScratchDirectory::~CScratchDirectory()
{
    if (!m_sPath.empty()) {
        // With an error_code remove_all reports a failed removal without throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_sPath, ignored);
    }
}

}  // namespace kalvorn_cli
