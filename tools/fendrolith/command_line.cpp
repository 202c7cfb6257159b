/*
 * Reads the tool's arguments, runs one of the commands render, about, info or contact-sheet, and
 * returns the process's exit code. CLI11 first stores the render options as raw values in
 * RenderTexts; ToRequest then turns them into a typed RenderRequest, and only after that does a
 * command start. This order decides the exit code: a ToolError during conversion is a command-line
 * mistake, while the same type thrown by a running command is a failure. Names, defaults and
 * ranges of the effect's own options come from the parameter rows, so the help and the parsing
 * agree.
 */
#include "tools/fendrolith/command_line.h"

#include <CLI/CLI.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "host/frame_rate.h"
#include "host/keyframes.h"
#include "tools/fendrolith/contact_sheet.h"
#include "tools/fendrolith/parse/frame_list.h"
#include "api/effect_names.h"
#include "api/effect_params.h"
#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/module_info.h"
#include "tools/fendrolith/job/module_session.h"
#include "tools/fendrolith/job/param_values.h"
#include "tools/fendrolith/job/preflight.h"
#include "tools/fendrolith/job/render_job.h"
#include "tools/fendrolith/parse/render_settings.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// Shared by the --module option of render, about and info. The adjacent literals are joined as
// they stand, so each piece needs its trailing space.
constexpr const char* kModuleHelp =
    "Effect module to load (default: $FENDROLITH_MODULE, else the module of the build tree the "
    "tool runs from, else ../lib/fendrolith/Fendrolith.so from the tool's directory)";

// A raw string, printed with its line breaks and indentation as written, and ended by the first
// closing parenthesis followed by a double quote. It repeats defaults, formulas and exit codes
// that live in code, so a change to one of those needs a change here too.
constexpr const char* kRenderNotes = R"(
INPUT
  Any image OpenImageIO reads (PNG, TIFF, EXR, JPEG, ...), a sequence whose file name holds a
  frame pattern (see OUTPUT), or a movie the FFmpeg libraries read (.mp4, .mov, .mkv, .webm,
  .avi, ...). Without INPUT the built-in 480x270 sample layer is rendered.
  Gray and RGB files are expanded to RGBA with full alpha; alpha stays straight (unassociated)
  from reading to writing. Alpha is the channel the file names as alpha (R,G,B,Z has full alpha;
  a lone alpha channel is a white matte). An EXR's layer is its display window, the data
  window placed in it (transparent where there is none, overscan cropped). A file of several images
  (pages, frames) is a sequence: frame N is image N. Colour tags are kept in an output of the
  same format, or named in a note; pixel values never change for them.
  Movie frames count from 0 in presentation order; without --frames every frame is rendered,
  and without --fps the movie's own rate is used exactly (30000/1001 stays 30000/1001). Frames
  past the movie's end are an error before anything renders. YUV becomes RGB with the file's
  colour matrix and range (untagged: BT.709 above standard definition, else BT.601; limited
  range); movies of more than 8 bits per sample render in 16 bits. A still image with --frames
  is the same image at every frame.

OUTPUT
  A .png, .tif or .tiff file, always RGBA, 8 or 16 bits as the world. With several frames it
  must hold a frame pattern: a run of # (#### = 4 digits, padded with zeros), a run of @ (one
  digit each) or printf-style %0Nd / %d, e.g. out.####.png or out.%04d.png; %% is a percent
  sign in any name. Each file is written under a temporary name and renamed when complete, so
  no file is ever half-written.
  A .exr file holds half-float RGBA (--exr-float: 32-bit float) with colour associated with
  alpha, as EXR requires: a 16-bit world value v is written as v / 32768, an 8-bit value p as
  p / 255, and colour is then multiplied by alpha. Every other format keeps alpha straight.
  A movie (.mkv, .mov, .mp4, .webm) holds every frame, in order, at --fps (or the input
  movie's rate); it takes no frame pattern. Defaults: .mkv FFV1, lossless, RGBA in 8 or 16
  bits; .mov ProRes 4444 with alpha; .mp4 H.264 (4:2:0, CRF 18), no alpha; .webm VP9 (4:2:0,
  CRF 32) with alpha. --codec NAME (e.g. ffv1, prores, h264, vp9, or an encoder name) and
  --quality N (CRF for H.264 and VP9, the quantiser for others) choose otherwise. Formats
  without alpha (H.264, or any codec without an alpha pixel format) are composited over
  --background (default black). 4:2:0 and 4:2:2 codecs need even sizes; odd sizes are refused,
  not padded. The input movie's audio is copied where the container takes it, for the span
  of the frames rendered (when they run on one by one). A failed or stopped run leaves no
  movie behind.

VALUES
  --scatter, --right-twist and --left-twist take a number or keyframes FRAME=VALUE,... with
  increasing (possibly fractional) frames, e.g. --scatter 0=0,24=50,48=0, or the same keys as
  FRAME@VALUE;... (0@0;24@50;48@0), the form the frei0r filter takes. Before the first key
  the first value holds, at or after the last key the last value; between keys Fa < x < Fb the
  value is va + (vb - va) * ((x - Fa) / (Fb - Fa)). The module receives lround(value * 65536).
  A parameter read at host time t is taken at frame position x = t / time step.

FRAMES
  --frame F renders one frame (default 0). --frames takes a frame list: A-B (inclusive), A-BxN
  (every Nth) and comma lists of those, e.g. 1-10,15,20-30x5. Every frame renders the same
  way on any machine, so a sequence can be split into frame ranges across machines.

TIME
  --fps N or N/D (default: a movie input's own rate, else 24): time scale = 100 x N, time step
  = 100 x D, and frame F is at time F x time step. Shutter angle and phase become
  lround(DEG / 360 * 65536) fractions of a step.

DEPTH
  The world's depth is 8 bits for 8-bit files and the sample layer, 16 bits for deeper files,
  unless --depth says otherwise. 8-bit world: channels as they are. 16-bit world (full = 32768):
  from a 16-bit file v = (p * 32768 + 32767) / 65535; an 8-bit file first becomes p * 257;
  float and half files are clamped to 0..1 and scaled to 16 bits; a 16-bit file in an 8-bit
  world becomes (p + 128) / 257; a 16-bit world is written as p = (v * 65535 + 16384) / 32768.

DOWNSAMPLE
  --downsample N renders the layer scaled down by N with downsample factors 1/N and writes the
  smaller result. The layer is scaled with a box filter: each output pixel averages an N x N
  block (alpha-weighted colour, rounded), edge blocks averaging the pixels they hold.

PROGRESS AND STOPPING
  A status line on a terminal, one line per written frame otherwise, nothing with --quiet.
  Ctrl-C stops the render through the progress service; unfinished files are removed. A signal
  the tool was started with ignored (SIGINT in a script's background job, SIGHUP under nohup)
  stays ignored for the whole run.

EXIT CODES
  0 success; 1 a failure: an input that cannot be read, an output that cannot be written, a
  module that does not load or fails (one line on stderr, and no file is left half-written);
  2 a bad command line (an unknown option, a value that does not parse or is outside its
  range, also the module's parameter ranges and frame times the rate cannot hold); 130 stopped by
  Ctrl-C (or SIGTERM). A run that fails removes the frames it had written, so it leaves no
  output at all; a stopped run keeps its finished frames. A second Ctrl-C ends the tool at once,
  removing the files it was writing. A file-size, process or address-space limit that a run
  meets is a failure (1) with one line, and leaves no file half-written.
)";

// An option's help from its row: what it does, then what it takes.
std::string RowHelp(const ParamRow& row, const std::string& takes) {
    std::string help = row.help;
    help += " ";
    help += takes;
    return help;
}

// Cuts off any fraction: 24.9 would give "24". It suits the rows' whole-number defaults and
// limits, for which std::to_string on the double itself would give texts like "0.000000".
std::string Whole(double value) { return std::to_string(static_cast<long long>(value)); }

std::string TrackHelp(const ParamRow& row) {
    return RowHelp(row, "A number or keyframes F=V,... (default " + Whole(row.defaultValue) + ")");
}

std::string ShutterHelp(const ParamRow& row) {
    return RowHelp(row, "Degrees, " + Whole(row.minimum) + " to " + Whole(row.maximum) +
                            " (default " + Whole(row.defaultValue) + ")");
}

// Options whose text we parse ourselves, so every mistake gets a message naming it.
struct RenderTexts {
    // Without a value, the built-in sample layer is rendered.
    std::optional<std::string> input;
    std::string output;
    // Empty until AddRenderOptions writes each row's default into it, so that function must run
    // before ToRequest parses these texts.
    std::array<std::string, kTrackParams.size()> tracks;  // in the order of kTrackParams
    // The row's default counts modes from 1 while the name table is indexed from 0, hence the - 1:
    // a default of 1 takes the first name.
    std::string mode = kTransferModeNames[static_cast<size_t>(kTransferModeRow.defaultValue) - 1].keyword;
    std::optional<std::string> frame;
    std::optional<std::string> frames;
    std::string fps = "24";
    std::string shutterAngle = "0";
    std::string shutterPhase = "0";
    std::string pixelAspect = "1";
    int32_t downsample = 1;
    // 0 means that the option was not given. The check on the option accepts only 8 and 16, but it
    // runs on typed values alone, so this default passes. The thread count below works the same
    // way, with 0 outside its range of 1 to 1024.
    int depth = 0;
    unsigned threads = 0;
    std::optional<std::string> memory;
    bool quiet = false;
    int64_t maxPixels = kDefaultMaxPixels;
    std::string modulePath;
    std::string codec;
    // Optional rather than a marker number, so that every integer the user types, 0 included,
    // stays a real setting.
    std::optional<int> quality;
    std::string background = "black";
    bool exrFloat = false;
    // The fps text holds "24" whether or not the user typed it. This flag tells the two apart, so
    // that a movie's own rate gives way only to a rate that was asked for; pixelAspectGiven does
    // the same for the pixel aspect.
    bool rateGiven = false;
    bool pixelAspectGiven = false;
    bool noAutorotate = false;
};

// Converts the texts and throws ToolError at the first one that does not parse. The caller reports
// that as a usage error, so nothing that needs the module or writes output belongs here.
RenderRequest ToRequest(const RenderTexts& t) {
    RenderRequest request;
    request.input = t.input;
    request.output = t.output;
    for (size_t k = 0; k < kTrackParams.size(); ++k) {
        // Each table entry holds a pointer to the member of request.params it fills, so one loop
        // serves all the tracks. The subscript and .track bind tighter than .*, so the entry is
        // looked up first. The option name is passed along for the error message.
        request.params.*kTrackParams[k].track = host::ParseTrack(t.tracks[k], kTrackParams[k].row->toolOption);
    }
    request.params.transferMode = ParseTransferMode(t.mode);
    // With neither option given, request.frames keeps the value RenderRequest starts with, and
    // framesGiven below records that the user chose none; a movie is then rendered whole.
    if (t.frames) {
        request.frames = ParseFrameList(*t.frames);
    } else if (t.frame) {
        // Uses the list syntax and then insists on a single result: 5 is accepted, while 1-3
        // yields three frames and is refused.
        const std::vector<int32_t> one = ParseFrameList(*t.frame);
        if (one.size() != 1) throw ToolError("--frame takes one frame number; use --frames for a list");
        request.frames = one;
    }
    request.rate = host::ParseFrameRate(t.fps, "--fps");
    // The name and limits come from the option's row, the same ones ShutterHelp prints. By the
    // formula in the notes, 180 degrees become 180 / 360 * 65536 = 32768, half a step.
    request.shutterAngle = ParseShutterDegrees(t.shutterAngle, kShutterAngleRow.toolOption,
                                               kShutterAngleRow.minimum, kShutterAngleRow.maximum);
    request.shutterPhase = ParseShutterDegrees(t.shutterPhase, kShutterPhaseRow.toolOption,
                                               kShutterPhaseRow.minimum, kShutterPhaseRow.maximum);
    request.pixelAspect = ParsePixelAspect(t.pixelAspect);
    request.downsample = t.downsample;
    request.depth = t.depth;
    request.threads = t.threads;
    if (t.memory) request.memory = ParseMemorySize(*t.memory, "--memory");
    request.quiet = t.quiet;
    request.maxPixels = t.maxPixels;
    request.modulePath = t.modulePath;
    request.framesGiven = t.frames.has_value() || t.frame.has_value();
    request.rateGiven = t.rateGiven;
    request.pixelAspectGiven = t.pixelAspectGiven;
    // The option switches turning off, while the request says whether to turn.
    request.autorotate = !t.noAutorotate;
    request.codec = t.codec;
    request.quality = t.quality;
    request.background = ParseBackgroundColour(t.background);
    request.exrFloat = t.exrFloat;
    // These checks combine several options, so they come after frames, output and rate are set.
    // Made here rather than in the render, a ToolError from them still counts as a command-line
    // mistake.
    CheckFramesHavePattern(request.frames.size(), request.output);
    CheckFrameTimes(request, request.frames, request.rate);
    return request;
}

// Binds each option to a field of t, which the parser fills in later. The object must therefore
// stay alive and in place until parsing is over, and also because two callbacks keep the pointer.
void AddRenderOptions(CLI::App* render, RenderTexts* t) {
    render->add_option("INPUT", t->input,
                       "Image, sequence pattern or movie to render (default: the built-in sample layer)");
    render->add_option("-o,--output", t->output, "Output .png/.tif/.exr file or frame pattern, or a .mkv/.mov/.mp4/.webm movie")
        ->required();
    for (size_t k = 0; k < kTrackParams.size(); ++k) {
        const ParamRow& row = *kTrackParams[k].row;
        // The default is stored as text before the option is added, so an option left out goes
        // through the same parsing in ToRequest as one that was typed.
        t->tracks[k] = Whole(row.defaultValue);
        render->add_option(row.toolOption, t->tracks[k], TrackHelp(row));
    }
    // The help quotes t->mode while the options are being built, when it still holds the default
    // keyword.
    render->add_option(kTransferModeRow.toolOption, t->mode,
                       RowHelp(kTransferModeRow, "One of " + TransferModeKeywords() + " or 1-" +
                                                     std::to_string(kTransferModeNames.size()) +
                                                     " (default " + t->mode + ")"));
    auto* frame = render->add_option("--frame", t->frame, "The one frame to render (default 0)");
    auto* frames = render->add_option("--frames", t->frames,
                                      "Frame list: A-B, A-BxN, comma lists, e.g. 1-10,15,20-30x5");
    // Giving both is refused by the parser, so ToRequest never has to choose between them.
    frame->excludes(frames);
    // The callback runs only for a value given on the command line, which is what makes rateGiven
    // true even for --fps 24, the same text as the default.
    render->add_option("--fps", t->fps,
                       "Frame rate N or N/D, e.g. 25 or 30000/1001 (default: a movie's own, else 24)")
        ->each([t](const std::string&) { t->rateGiven = true; });
    t->shutterAngle = Whole(kShutterAngleRow.defaultValue);
    t->shutterPhase = Whole(kShutterPhaseRow.defaultValue);
    render->add_option(kShutterAngleRow.toolOption, t->shutterAngle, ShutterHelp(kShutterAngleRow));
    render->add_option(kShutterPhaseRow.toolOption, t->shutterPhase, ShutterHelp(kShutterPhaseRow));
    render->add_option("--pixel-aspect", t->pixelAspect,
                       "Pixel aspect ratio N/D or decimal, 0.0001 to 10000 (default: the input's own, else 1)")
        ->each([t](const std::string&) { t->pixelAspectGiven = true; });
    render->add_flag("--no-autorotate", t->noAutorotate,
                     "Keep a movie's frames as stored, not turned as its display matrix says");
    // Both ends are included. Refusing 0 matters because the factor handed on is 1/N.
    render->add_option("--downsample", t->downsample,
                       "Render the layer scaled down by N, factors 1/N (default 1)")
        ->check(CLI::Range(1, 256));
    render->add_option("--depth", t->depth, "World depth 8 or 16 (default: from the input)")
        ->check(CLI::IsMember({8, 16}));
    render->add_option("--threads", t->threads, "Frames rendered at once (default: all cores)")
        ->check(CLI::Range(1u, 1024u));
    render->add_option("--memory", t->memory,
                       "Memory the frames rendered at once may take, e.g. 8G or 512M (default: three "
                       "quarters of the memory available); fewer frames render at once to stay within it");
    render->add_flag("-q,--quiet", t->quiet, "No progress display");
    // The upper limit is built from a 64-bit 1, as shifting a plain int by 40 would be undefined.
    render->add_option("--max-pixels", t->maxPixels,
                       "Largest layer in pixels (default 67108864 = 8192x8192)")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    render->add_option("--module", t->modulePath, kModuleHelp);
    render->add_option("--codec", t->codec,
                       "Movie codec: ffv1, prores, h264, vp9, ... (default: the container's)");
    render->add_option("--quality", t->quality,
                       "Movie quality: CRF for h264/vp9, quantiser for others (lower is better)");
    render->add_option("--background", t->background,
                       "Colour under transparent pixels for formats without alpha, e.g. .mp4: "
                       "#RRGGBB, black, white or gray (default black)");
    render->add_flag("--exr-float", t->exrFloat, "Write EXR in 32-bit float instead of half");
    // Attached to the render command, so these notes appear in its own help and not in the tool's
    // general help.
    render->footer(kRenderNotes);
}

int RunAbout(const std::string& modulePath) {
    // The session is a local, so it lives until the text has been printed. A ToolError thrown
    // while opening it passes through to RunCommandLine, which prints it.
    const ModuleSession session = OpenToolModule(modulePath);
    std::fputs(AboutText(session).c_str(), stdout);
    return 0;
}

int RunInfo(const std::string& modulePath) {
    const ModuleSession session = OpenToolModule(modulePath);
    std::fputs(DescribeModule(session).c_str(), stdout);
    return 0;
}

}  // namespace

// Returns the exit code for main to pass on. Parsing, conversion and running are separate stages,
// each with its own error handling, and a later stage starts only when the earlier one succeeded.
int RunCommandLine(int argc, char** argv) {
    CLI::App app{
        "Renders the QV Fendrolith effect on images, image sequences and movies: reads PNG, TIFF,\n"
        "EXR, JPEG and every other image OpenImageIO reads, and the movies the FFmpeg libraries\n"
        "read (.mp4, .mov, .mkv, .webm, ...); writes PNG, TIFF or EXR files and frame sequences,\n"
        "or .mkv, .mov, .mp4 and .webm movies."};
    app.name("fendrolith");
    // Exactly one command is needed; running the tool without one is a parse error and ends with
    // the usage code.
    app.require_subcommand(1);

    // The parser writes into this object and the ones below through the bound options, so they are
    // declared ahead of the parse and outlive it.
    RenderTexts render;
    CLI::App* renderCommand = app.add_subcommand("render", "Render a still, a sequence or a movie");
    AddRenderOptions(renderCommand, &render);

    std::string aboutModule;
    CLI::App* aboutCommand = app.add_subcommand("about", "Print the module's about text");
    aboutCommand->add_option("--module", aboutModule, kModuleHelp);

    std::string infoModule;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Print the module's identity, flags and parameters");
    infoCommand->add_option("--module", infoModule, kModuleHelp);

    ContactSheetRequest sheet;
    // Kept as text during parsing and converted afterwards, so a bad list gets the tool's own
    // message. If it is not given, sheet.frames keeps its starting value.
    std::optional<std::string> sheetFrames;
    CLI::App* sheetCommand = app.add_subcommand(
        "contact-sheet", "Lay frames of a sequence out in one picture, over a checkerboard");
    sheetCommand->add_option("INPUT", sheet.input, "Image or sequence pattern")->required();
    sheetCommand->add_option("-o,--output", sheet.output, "Output .png file")->required();
    sheetCommand->add_option("--frames", sheetFrames, "Frame list of the sequence, e.g. 0-47x4");
    sheetCommand->add_option("--columns", sheet.columns, "Pictures per row (default 4)")
        ->check(CLI::Range(1, 64));
    sheetCommand->add_option("--tile-width", sheet.tileWidth, "Width of each picture (default 240)")
        ->check(CLI::Range(16, 4096));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help and returns the code for success. CLI11 derives its help exceptions from
        // ParseError, so these two handlers must stay ahead of the general one, or asking for help
        // would be reported as a mistake.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parser quotes a value that does not read whole, however long.
        std::fprintf(stderr, "fendrolith: %s (see fendrolith --help)\n", host::LongWordsShortened(e.what()).c_str());
        // Returned in place of the parser's own codes, which differ by kind of error, so that
        // every command-line mistake ends with the one code the notes promise.
        return kExitUsage;
    }

    // Option values that do not parse are command-line mistakes, like unknown options.
    RenderRequest request;
    try {
        // Converted only when render was chosen; for the other commands the request stays as
        // constructed and is not used.
        if (renderCommand->parsed()) request = ToRequest(render);
        if (sheetCommand->parsed() && sheetFrames) sheet.frames = ParseFrameList(*sheetFrames);
    } catch (const ToolError& error) {
        std::fprintf(stderr, "fendrolith: %s\n", error.what());
        return kExitUsage;
    }

    // A file-size limit fails the write that meets it (which says so and removes its file),
    // in every command, instead of killing the process with a temporary file left.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // RunRender supplies its own exit code, as a render can end in more ways than success or
        // an exception, such as being stopped by a signal.
        if (renderCommand->parsed()) return RunRender(request);
        if (aboutCommand->parsed()) return RunAbout(aboutModule);
        if (infoCommand->parsed()) return RunInfo(infoModule);
        if (sheetCommand->parsed()) {
            MakeContactSheet(sheet);
            return 0;
        }
    } catch (const ToolError& error) {
        std::fprintf(stderr, "fendrolith: %s\n", error.what());
        // The same exception type as above, but the command line was already accepted, so now it
        // means that the work itself failed.
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        // An address-space limit can surface as this exception. The message is a plain literal, so
        // printing it builds no string.
        std::fprintf(stderr, "fendrolith: out of memory\n");
        return kExitFailure;
    }
    // The parser has already refused a line without a command, so this return only completes the
    // function.
    return kExitUsage;
}

}  // namespace fendrolith::cli
