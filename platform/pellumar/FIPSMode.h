// The media framework's FIPS mode. The stand-in engine has no cryptography of
// its own: it reports what the host (or a test) last set, false at start.
#pragma once

namespace vantorkit::media {

bool IsFIPSModeEnabled();
void SetFIPSModeEnabled(bool enabled);

}  // namespace vantorkit::media
