// A look at a module file before the system loader maps it. The loader maps a shared object's
// segments straight from the file: a segment that reaches past a truncated file's end is a
// SIGBUS on first touch, a dynamic segment that points nowhere is a SIGSEGV inside the loader,
// and a FIFO or a device blocks the open or the read. Checked here, each is one line instead.
//
// The check and the load must see one file: a name may be given to another file between them.
// So the file is opened once, the check reads that descriptor, and the loader maps the same
// file through it (ModuleFile::loaderPath).
#pragma once

#include <string>

namespace fendrolith::host {

class ModuleFile {
public:
    /// Opens `path` without waiting for a writer (a FIFO) and checks what it holds.
    explicit ModuleFile(const std::string& path);
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    /// Empty when the file is a regular file holding an ELF shared object for this machine,
    /// word size and byte order whose program header table and every segment lie inside the
    /// file, and whose dynamic segment lies inside a loaded one and names a string table and a
    /// symbol table inside the loaded segments; otherwise the one-line reason ("not a regular
    /// file", "truncated: ...", ...).
    const std::string& problem() const { return problem_; }
    /// A name for the system loader that reaches the checked file itself, whatever `path`
    /// names by now; the original path where the system offers no such name.
    const std::string& loaderPath() const { return loaderPath_; }

private:
    int fd_ = -1;
    std::string problem_;
    std::string loaderPath_;
};

}  // namespace fendrolith::host
