// The library's own log hook. Nothing in the system installs a callback, so the
// library is silent; the texts mark its failure paths (tests install one).
// Levels: 0 errors, 2 traces.
#pragma once

#include <cstdint>

namespace com::norvane::sip {

using SipLogCallback = void (*)(int level, const char* tag, const char* text);

void SetSipLibraryLogCallback(SipLogCallback callback);
// Lines of level 1 and above pass only while (*maskWord & enableMask) != 0.
// Initially the word holds 1 and every enable bit is set.
void SetSipLibraryLogMask(const std::uint32_t* maskWord, std::uint32_t enableMask);

bool SipLibraryLogEnabled(int level);
void SipLibraryLogText(int level, const char* tag, const char* text);
// printf-style; at most 1022 characters reach the callback.
void SipLibraryLog(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SipLibraryLogMissing(int level, const char* text);

}  // namespace com::norvane::sip
