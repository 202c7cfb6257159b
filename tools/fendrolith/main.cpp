#include "tools/fendrolith/command_line.h"

int main(int argc, char** argv) { return fendrolith::cli::RunCommandLine(argc, argv); }
