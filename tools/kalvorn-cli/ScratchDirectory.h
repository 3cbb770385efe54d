// A data directory of its own under /tmp for one run of a command, removed with the object.
#pragma once

#include <string>

namespace kalvorn_cli {

class CScratchDirectory {
public:
    CScratchDirectory();
    ~CScratchDirectory();
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;
    // Empty when none could be made.
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

}  // namespace kalvorn_cli
