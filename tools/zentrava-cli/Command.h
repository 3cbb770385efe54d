// The commands of zentrava-cli: each lives in a source file of its own and registers itself there
// (see tools/command-line/CommandLine.h for the frame, help and usage errors).
#pragma once

#include <string>

#include "CommandLine.h"

namespace zentrava_cli {

using kit_cli::Arguments;
using kit_cli::CommandRegistration;
using kit_cli::Failure;
using kit_cli::Report;
using kit_cli::UsageError;

// "major.minor.build" as the library reports it.
std::string LibraryVersion();

}  // namespace zentrava_cli
