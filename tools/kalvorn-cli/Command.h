// The commands of kalvorn-cli: each lives in a source file of its own and registers itself there
// (see tools/command-line/CommandLine.h for the frame, help and usage errors).
#pragma once

#include "CommandLine.h"

namespace kalvorn_cli {

using kit_cli::Arguments;
using kit_cli::CommandRegistration;
using kit_cli::Failure;
using kit_cli::UsageError;

}  // namespace kalvorn_cli
