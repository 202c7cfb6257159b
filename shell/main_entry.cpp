/*
 * Routes each host command to its handler and turns the outcome into an error code. MainEntry
 * passes its arguments to Dispatch, which picks the handler; an exception from below unwinds to
 * MainEntry's catch clauses and becomes a return value, so none crosses the C boundary. A render
 * keeps its suite cache and context on the stack, so they end with the command.
 */
#include "shell/main_entry.h"

#include <new>

#include "params/params.h"
#include "render/render_frame.h"
#include "shell/identity.h"
#include "shell/render_context.h"

namespace fendrolith {

SuiteCache::SuiteCache(const HostBasicSuite* basicSuite) : basicSuite_(basicSuite) {
    // Thrown as int32_t because catch clauses apply no integer conversions: MainEntry's int32_t
    // handler then returns this very code.
    if (basicSuite_ == nullptr) throw int32_t{HostErrGeneric};
}

SuiteCache::~SuiteCache() {
    for (Slot& slot : slots_) {
        if (slot.suite != nullptr) basicSuite_->releaseSuite(slot.name, slot.version);
    }
}

int32_t WriteAboutText(HostInData* in, HostOutData* out) {
    // Room for the fixed text plus everything the host's message buffer can hold.
    char text[1024] = {};
    // The host's text is appended; a buffer it left unterminated must not be read past its end.
    out->message[sizeof out->message - 1] = '\0';
    // The message is both an input here and the final destination, so the text is put together in
    // a separate buffer first.
    in->utils->formatText(text, "%s\r%s, v%d.%d  (%s)\r%s%s", identity::kProductFamily,
                          identity::kName, identity::kMajorVersion, identity::kMinorVersion,
                          identity::kPlatformText, identity::kDescription, out->message);
    // Cuts the text to 255 characters, so the copy back writes at most 256 bytes with its
    // terminator.
    text[255] = '\0';
    in->utils->formatText(out->message, "%s", text);
    return HostErrNone;
}

int32_t SetGlobalFlags(HostOutData* out) {
    out->version = identity::kPackedVersion;
    // OR keeps flag bits that are already set; the version above is overwritten.
    out->flags |= identity::kOutFlags;
    out->flags2 |= identity::kOutFlags2;
    return HostErrNone;
}

int32_t RunRenderCommand(HostInData* in, HostOutData* out, ParamDefinition** params,
                         PixelWorld* output) {
    SuiteCache suites(in->basicSuite);
    RenderContext context{in, out, params, output, &suites};
    return RenderFrame(context.in, context.params, context.output);
}

namespace {

int32_t Dispatch(int32_t command, HostInData* in, HostOutData* out, ParamDefinition** params,
                 PixelWorld* output) {
    const bool known = command == HostCmdAbout || command == HostCmdGlobalSetup ||
                       command == HostCmdParamsSetup || command == HostCmdRender;
    // Comes before the pointer check: an unhandled command succeeds even with null in or out.
    if (!known) return HostErrNone;
    if (in == nullptr || out == nullptr) return HostErrGeneric;
    switch (command) {
        case HostCmdAbout: return WriteAboutText(in, out);
        case HostCmdGlobalSetup: return SetGlobalFlags(out);
        case HostCmdParamsSetup: return RegisterParams(in, out);
        case HostCmdRender: return RunRenderCommand(in, out, params, output);
        default: return HostErrNone;
    }
}

}  // namespace
}  // namespace fendrolith

extern "C" int32_t MainEntry(int32_t command, HostInData* in, HostOutData* out,
                             ParamDefinition** params, PixelWorld* output, void* /*extra*/) {
    try {
        return fendrolith::Dispatch(command, in, out, params, output);
    } catch (const std::bad_alloc&) {
        return HostErrOutOfMemory;
    } catch (int32_t code) {
        return code;
    } catch (...) {
        return HostErrGeneric;
    }
}
