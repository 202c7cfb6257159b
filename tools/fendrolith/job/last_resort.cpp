/*
 * Gives std::terminate a handler that cleans up first and explains second: OnTerminate removes the
 * temporary files, has Reason put the exception in flight into words, and leaves through _exit, so
 * no static destructors or atexit handlers run.
 */
#include "tools/fendrolith/job/last_resort.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "tools/fendrolith/files/temporary_names.h"
#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {
namespace {

// Why it ended, as far as the exception in flight tells.
std::string Reason() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "a library could not go on (out of threads or memory?)";
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        // This and std::system_error derive from std::exception, so their handlers must stand
        // before the general one to be reached.
        return "out of memory";
    } catch (const std::system_error& error) {
        return "cannot start a thread or get memory (" + error.code().message() +
               "); the limit on processes (ulimit -u) or address space (ulimit -v) may be too low";
    } catch (const std::exception& error) {
        return FirstLine(error.what());
    } catch (...) {
    }
    return "an unknown failure";
}

[[noreturn]] void OnTerminate() {
    RemoveTemporaryFiles();
    try {
        std::fprintf(stderr, "fendrolith: %s; unfinished files were removed\n", Reason().c_str());
        std::fflush(stderr);
    } catch (...) {
        // No memory even for the words: a line without them.
        static constexpr char kLine[] = "fendrolith: out of memory; unfinished files were removed\n";
        // A plain write of a static array allocates nothing, unlike the string that Reason builds.
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
    ::_exit(1);
}

}  // namespace

void InstallLastResort() { std::set_terminate(OnTerminate); }

}  // namespace fendrolith::cli
