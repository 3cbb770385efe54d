// Whether the process runs in FIPS mode: only when both the crypto library's
// default properties and the media framework say so. Callable from any thread.
#pragma once

namespace vantorkit {

class CFIPSManager {
public:
    static bool IsFIPSModeEnabled();
};

}  // namespace vantorkit
