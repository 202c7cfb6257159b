// A look at a module file before the system loader maps it. The loader maps a shared object's
// segments straight from the file: a segment that reaches past a truncated file's end is a
// SIGBUS on first touch, and a FIFO or a device blocks the open or the read. Checked here, each
// is one line instead.
#pragma once

#include <string>

namespace fendrolith::host {

/// Empty when `path` names a regular file holding an ELF shared object for this machine's
/// word size and byte order whose program header table and every segment lie inside the
/// file; otherwise the one-line reason ("not a regular file", "truncated: ...", ...). Never
/// blocks: the file is opened without waiting for a writer and only its headers are read.
std::string ModuleFileProblem(const std::string& path);

}  // namespace fendrolith::host
