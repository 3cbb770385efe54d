// kalvorn-cli: tries the communications library from the command line.
#include "Command.h"

int main(int argc, char** argv)
{
    return kit_cli::RunTool("kalvorn-cli",
                            "kalvorn-cli: tries the communications library: its client and HTTP users and a "
                            "call through the host API, the connection to a call service, the SDP offer of a "
                            "call.",
                            argc, argv);
}
