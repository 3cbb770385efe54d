/*
 * Keeps the values of --service, --token and --ca and checks them before a command uses them; of
 * the certificate file only the path is kept.
 */
#include "ServiceOptions.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace kalvorn_cli {

bool CServiceOptions::Takes(const std::string& option)
{
    return option == "--service" || option == "--token" || option == "--ca";
}

// The option picks the field, with authorityFile for anything but --service and --token, so Takes
// has to be asked first.
bool CServiceOptions::Read(Arguments& arguments, const std::string& option)
{
    return arguments.Value(option, option == "--service" ? service : option == "--token" ? token : authorityFile);
}

std::string CServiceOptions::Check() const
{
    if (service.rfind("https://", 0) != 0 || service.size() == std::strlen("https://")) {
        return "--service takes the https URL of the service's resource discovery";
    }
    if (token.empty()) {
        return "--token takes the service token";
    }
    if (!authorityFile.empty()) {
        std::ifstream file(authorityFile);
        std::ostringstream text;
        text << file.rdbuf();
        // An unreadable file and one without a certificate header get the same reason; the
        // certificates are not parsed.
        if (!file || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return "--ca takes a PEM file of certificates; \"" + authorityFile + "\" is not one";
        }
    }
    return {};
}

}  // namespace kalvorn_cli
