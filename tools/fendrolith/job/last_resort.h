// What the process does when a library gives up where nothing can catch it (a thread pool
// that cannot start its threads, an exception out of a destructor): one line, the temporary
// files removed, exit 1, instead of an abort and a core.
#pragma once

namespace fendrolith::cli {

/// Installs the handler for the rest of the process.
void InstallLastResort();

}  // namespace fendrolith::cli
