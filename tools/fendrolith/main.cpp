#include "tools/fendrolith/command_line.h"
#include "tools/fendrolith/job/last_resort.h"

namespace {

// Run before the initialisers of the libraries: some of them start threads as they load, and
// one that cannot (under a limit on processes) would otherwise end the process before main.
void InstallEarly(int, char**, char**) { fendrolith::cli::InstallLastResort(); }

[[gnu::used, gnu::section(".preinit_array")]] void (*const kInstallEarly)(int, char**, char**) = InstallEarly;

}  // namespace

int main(int argc, char** argv) { return fendrolith::cli::RunCommandLine(argc, argv); }
