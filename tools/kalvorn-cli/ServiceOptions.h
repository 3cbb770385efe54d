// The options of the commands that talk to a call service: its discovery URL, the
// token and the authorities to trust.
#pragma once

#include <string>

#include "Command.h"

namespace kalvorn_cli {

struct CServiceOptions {
    std::string service;
    std::string token;
    // A PEM file of certificates; empty for the system's authorities alone.
    std::string authorityFile;

    // Whether the option is --service, --token or --ca.
    static bool Takes(const std::string& option);
    // The value after one of those options, kept; false (with the reason) when none follows.
    bool Read(Arguments& arguments, const std::string& option);
    // Checks the service and the token, and that the authority file holds certificates;
    // the reason when something is wrong.
    std::string Check() const;
};

}  // namespace kalvorn_cli
