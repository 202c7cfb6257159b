// The `fendrolith` command line: render, about, info, contact-sheet.
#pragma once

namespace fendrolith::cli {

/// Parses the command line, runs the subcommand and returns the exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace fendrolith::cli
