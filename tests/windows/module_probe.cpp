// Loads an effect module as a host does and writes down everything it answers: its property
// list, registration, global setup, parameter definitions, about text and a set of rendered
// frames. Built from the same host code natively and for Windows (run under wine), so the
// Linux and the Windows module can be compared answer by answer and byte by byte.
//
//   module_probe MODULE OUTDIR
//
// OUTDIR/report.txt: one line per answer; OUTDIR/<case>.raw: each frame's pixels, rows packed;
// OUTDIR/trig.txt: the host's cosine and sine of every twist-table angle a render asks for.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/world.h"
#include "host/effect_host.h"
#include "host/module_loader.h"
#include "host/owned_world.h"
#include "tests/resources/module_pipl.h"
#include "tests/resources/pipl_reader.h"

namespace {

using fendrolith::host::EffectHost;
using fendrolith::host::EffectModule;
using fendrolith::host::FrameTiming;

// FillLayer divides by kLayerWidth - 1 and kLayerHeight - 1, so both must stay above 1. They also
// fix the size of each .raw file, which has no header: 64 x 48 pixels of 4 bytes make 12288 bytes
// at 8 bits.
constexpr int32_t kLayerWidth = 64;
constexpr int32_t kLayerHeight = 48;
constexpr int32_t kStridePadding = 24;  // rows longer than their pixels, as hosts often give

// Holds the file without owning it: main opens it, tests it for null before the first Line call
// and closes it at the end. Line does not test the pointer.
struct Report {
    std::FILE* file = nullptr;
    // The format string counts as argument 2 because the hidden object pointer is argument 1. The
    // newline is added here, so formats carry none, and names and messages go through Quoted
    // first.
    void Line(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vfprintf(file, format, args);
        va_end(args);
        std::fputc('\n', file);
    }
};

// Two lowercase digits per byte, high half first, in memory order: the bytes 0x5A 0x01 become
// "5a01".
std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Text with control characters and quotes spelled out, so a report line stays one line.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            // The backslash is escaped too, so a backslash followed by the letter n in the text
            // cannot be mistaken for the escape of a real newline.
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
            out += code;
        } else {
            // Bytes of 0x80 and above arrive here unchanged. The cast to unsigned char in the test
            // above matters for that: where char is signed they would be negative and pass for
            // control characters.
            out += c;
        }
    }
    return out + "\"";
}

// The exact bit pattern, so that two doubles differing only in the last bit differ in the output
// too, which a rounded decimal could hide. 1.0 gives 3ff0000000000000 in hex.
uint64_t Bits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void ReportPipl(const EffectModule& module, Report& report) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fendrolith::host::ReadModulePipl(module, &bytes, &error)) {
        report.Line("pipl.error %s", Quoted(error).c_str());
        return;
    }
    report.Line("pipl.place %s", fendrolith::host::ModulePiplPlace());
    // Written before parsing, so a list that does not parse still leaves its bytes in the report
    // beside the error. Neither failure here changes the exit code.
    report.Line("pipl.bytes %s", Hex(bytes.data(), bytes.size()).c_str());
    fendrolith::host::PiplList list;
    if (!fendrolith::host::ParsePipl(bytes, &list, &error)) {
        report.Line("pipl.error %s", Quoted(error).c_str());
        return;
    }
    report.Line("pipl.header version=%d reserved=%d count=%d", list.version, list.reserved,
                list.count);
    for (const auto& p : list.properties) {
        report.Line("pipl.property %s %s reserved=%" PRIu32 " length=%" PRIu32 " data=%s pad=%s",
                    fendrolith::host::FourCharText(p.vendor).c_str(),
                    fendrolith::host::FourCharText(p.key).c_str(), p.reserved, p.length,
                    Hex(p.data.data(), p.data.size()).c_str(),
                    Hex(p.padding.data(), p.padding.size()).c_str());
    }
}

void ReportRegistration(const EffectHost& host, Report& report) {
    fendrolith::host::Registration r;
    const int32_t code = host.QueryRegistration(&r);
    report.Line("registration.result %d", code);
    report.Line("registration.name %s", Quoted(r.name).c_str());
    report.Line("registration.matchName %s", Quoted(r.matchName).c_str());
    report.Line("registration.category %s", Quoted(r.category).c_str());
    report.Line("registration.entryPoint %s", Quoted(r.entryPoint).c_str());
    report.Line("registration.kind 0x%08" PRIx32 " interface=%d.%d reserved=%d",
                static_cast<uint32_t>(r.kind), r.interfaceMajor, r.interfaceMinor, r.reserved);
    report.Line("registration.supportUrl %s", Quoted(r.supportUrl).c_str());
}

void ReportGlobalSetup(const EffectHost& host, Report& report) {
    // Bits the host set before the call must survive it.
    HostOutData out{};
    out.flags = 0x1u;
    out.flags2 = 0x2u;
    const int32_t code = host.GlobalSetup(&out);
    report.Line("globalsetup.result %d version=0x%08" PRIx32 " flags=0x%08" PRIx32
                " flags2=0x%08" PRIx32,
                code, out.version, out.flags, out.flags2);
}

std::string NameText(const char (&name)[32]) {
    // A name that fills all 32 characters has no terminator. The search then stops at the end of
    // the array and the whole name is returned, where building a string from the bare pointer
    // would read on past it.
    return std::string(name, std::find(name, name + sizeof name, '\0'));
}

void ReportParams(const EffectHost& host, std::vector<ParamDefinition>* definitions,
                  Report& report) {
    // Starts at -1 so that a count the call never set can be told from a real count of 0. The
    // report sets it beside the number of definitions actually collected.
    int32_t count = -1;
    const int32_t code = host.SetupParams(definitions, &count);
    report.Line("params.result %d count=%d added=%zu", code, count, definitions->size());
    for (const ParamDefinition& d : *definitions) {
        report.Line("param id=%d type=%d name=%s uiFlags=%d ui=%dx%d flags=%d reserved=%d",
                    d.identifier, d.type, Quoted(NameText(d.name)).c_str(), d.uiFlags,
                    d.uiWidth, d.uiHeight, d.flags, d.reserved);
        // Every byte but the popup's choices pointer, which differs from process to process.
        ParamDefinition raw = d;
        if (d.type == ParamTypePopup) {
            report.Line("param.popup value=%d choices=%d default=%d text=%s", d.u.popup.value,
                        d.u.popup.numChoices, d.u.popup.defaultValue,
                        Quoted(d.u.popup.choices != nullptr ? d.u.popup.choices : "(null)")
                            .c_str());
            // Only the copy is changed. The definitions themselves keep the pointer, since main
            // passes them on to the renders.
            raw.u.popup.choices = nullptr;
        } else if (d.type == ParamTypeFixedSlider) {
            const FixedSliderDef& s = d.u.slider;
            report.Line("param.slider value=%d valid=%d..%d slider=%d..%d default=%d "
                        "precision=%d display=%d valueText=%s description=%s",
                        s.value, s.validMin, s.validMax, s.sliderMin, s.sliderMax,
                        s.defaultValue, s.precision, s.displayFlags,
                        Quoted(NameText(s.valueText)).c_str(),
                        Quoted(NameText(s.descriptionText)).c_str());
        } else if (d.type == ParamTypeAngle) {
            report.Line("param.angle value=%d default=%d", d.u.angle.value,
                        d.u.angle.defaultValue);
        }
        report.Line("param.bytes %s", Hex(&raw, sizeof raw).c_str());
    }
}

void ReportAbout(const EffectHost& host, Report& report) {
    std::string text;
    const int32_t code = host.About(&text);
    report.Line("about.result %d", code);
    report.Line("about.text %s", Quoted(text).c_str());
}

// A parameter animated linearly in host time: its Fixed16 value at `time` is
// base + slope * (time - current time) / time step, in integers, so both platforms agree.
struct Animated {
    // Fixed16 value at kCurrentTime.
    int32_t base = 0;
    // Fixed16 change over one kTimeStep; 0 holds the parameter still.
    int32_t slopePerStep = 0;
};

// The table below fills the members by position, so their order must match its rows. The last two
// have defaults, which lets a row without scaling stop at the shutter phase.
struct RenderCase {
    const char* name;
    Animated scatter;
    Animated rightTwist;
    Animated leftTwist;
    int32_t mode;
    Fixed16 shutterAngle;
    Fixed16 shutterPhase;
    HostRational downsample{1, 1};
    HostRational pixelAspect{1, 1};
};

constexpr int32_t Fix(double value) { return fendrolith::host::ToFixed16(value); }

const std::vector<RenderCase>& RenderCases() {
    // Each name becomes part of a .raw file name, so a repeated one would overwrite an earlier
    // frame. An empty pair of braces is a parameter held at 0. The 16 rows are rendered at both
    // depths, which makes 32 frames.
    static const std::vector<RenderCase> cases = {
        {"passthrough", {}, {}, {}, 1, Fix(0.5), 0},
        {"scatter-composite", {Fix(6), Fix(2)}, {}, {}, 1, Fix(0.5), 0},
        {"scatter-screen", {Fix(6), Fix(2)}, {}, {}, 2, Fix(0.5), 0},
        {"scatter-add", {Fix(6), Fix(2)}, {}, {}, 3, Fix(0.5), 0},
        {"scatter-alphaadd", {Fix(6), Fix(2)}, {}, {}, 4, Fix(0.5), 0},
        {"scatter-closed-shutter", {Fix(4.5), Fix(3)}, {}, {}, 1, 0, 0},
        {"scatter-phase", {Fix(10), Fix(-4)}, {}, {}, 3, Fix(0.25), Fix(-0.5)},
        {"twist-composite", {}, {Fix(60), Fix(15)}, {Fix(-30), 0}, 1, Fix(0.5), 0},
        {"twist-closed-shutter", {}, {Fix(45), Fix(10)}, {Fix(20), Fix(-5)}, 2, 0, 0},
        {"twist-steep", {}, {Fix(89.5), 0}, {Fix(-89.5), Fix(1)}, 4, Fix(1), 0},
        {"scatter-twist-composite", {Fix(3), Fix(1)}, {Fix(35.25), Fix(5)}, {Fix(-12), Fix(2)},
         1, Fix(0.75), Fix(-0.25)},
        {"scatter-twist-add", {Fix(8), 0}, {Fix(-70), Fix(20)}, {Fix(25), 0}, 3, 0, 0},
        {"scatter-twist-screen", {Fix(2.5), Fix(0.5)}, {Fix(15), 0}, {Fix(15), Fix(7)}, 2,
         Fix(0.5), 0},
        {"scatter-downsampled", {Fix(5), Fix(2)}, {Fix(20), 0}, {Fix(-20), 0}, 1, Fix(0.5), 0,
         {1, 2}, {10, 11}},
        {"scatter-far", {Fix(900), Fix(100)}, {Fix(10), 0}, {}, 3, Fix(0.5), 0},
        {"scatter-unknown-mode", {Fix(6), Fix(2)}, {}, {}, 9, Fix(0.5), 0},
    };
    return cases;
}

// The current time is 2400 / 100 = 24 steps from zero, far enough for a render to read parameters
// a little before the current frame without reaching negative times.
constexpr int32_t kCurrentTime = 2400;
constexpr int32_t kTimeStep = 100;
constexpr int32_t kTimeScale = 2400;

int32_t ValueAt(const Animated& a, int32_t time) {
    const int64_t offset = static_cast<int64_t>(time) - kCurrentTime;
    // With scatter at 6 rising 2 per step, time 2450 gives 393216 + 131072 * 50 / 100 = 458752,
    // which is 7. The product is taken in 64 bits because a slope of 100 (6553600) overflows 32
    // bits at offsets of 328 and more. The division truncates toward zero.
    return static_cast<int32_t>(a.base + static_cast<int64_t>(a.slopePerStep) * offset / kTimeStep);
}

// A world of the probe's layer size with padded rows, every byte starting as `fill`.
template <class Pixel>
fendrolith::host::OwnedWorld ProbeWorld(unsigned char fill) {
    fendrolith::host::WorldLayout layout;
    layout.width = kLayerWidth;
    layout.height = kLayerHeight;
    layout.deep = sizeof(Pixel) == sizeof(Pixel16);
    layout.paddingBytes = kStridePadding;
    layout.outsideByte = fill;
    // Pixels and padding start with the same byte. In the output world, a pixel the render never
    // writes therefore shows the fill value in the .raw file, while the padding is left out of it.
    layout.pixelByte = fill;
    return fendrolith::host::OwnedWorld(layout);
}

// A layer with varied colour and alpha: fully transparent, partly and fully opaque pixels.
template <class Pixel, int32_t kFull>
void FillLayer(fendrolith::host::OwnedWorld* world) {
    for (int32_t y = 0; y < kLayerHeight; ++y) {
        Pixel* row = world->Row<Pixel>(y);
        for (int32_t x = 0; x < kLayerWidth; ++x) {
            // A fixed integer pattern from 0 to 96, so the layer is the same on every platform.
            // The largest sum, at x = 63 and y = 47, is 27805, far from overflow.
            const int32_t h = (x * 37 + y * 101 + x * y * 7) % 97;
            // Below 15 is transparent, 15 to 39 opaque, the rest partial. At y = 0, x = 1 gives 37
            // and full alpha; x = 2 gives 74 and, at 8 bits, 74 * 255 / 97 = 194. The partial
            // branch stays below full, as its factor is at most 96 / 97.
            int32_t alpha = h < 15 ? 0 : h < 40 ? kFull : (h * kFull) / 97;
            if (x == 0 && y % 3 == 0) alpha = 1;  // faint enough to vanish in a long streak
            Pixel& p = row[x];
            p.alpha = static_cast<decltype(p.alpha)>(alpha);
            // Colour is set whatever the alpha is, so transparent pixels carry colour too.
            // Multiplying before dividing lets the ramp run from 0 to exactly kFull at the last
            // column.
            p.red = static_cast<decltype(p.red)>((x * kFull) / (kLayerWidth - 1));
            p.green = static_cast<decltype(p.green)>((y * kFull) / (kLayerHeight - 1));
            p.blue = static_cast<decltype(p.blue)>(((x + y) * 5 % 64) * kFull / 63);
        }
    }
}

// The host's cosine and sine of the twist angles for Right Twist `r` and Left Twist `l`
// (degrees), as a render asks for them when it builds its table.
void WriteTrig(std::FILE* trig, const std::string& label, double r, double l) {
    for (int k = 0; k <= 321; ++k) {
        // Blends from Left Twist at k = 0 to Right Twist at k = 320; k = 321 lies one step beyond.
        // For r = 60 and l = -30, k = 160 gives 30 - 15 = 15 degrees, then radians. Regrouping the
        // products could change the last bits, which this file exists to compare.
        const double angle =
            (k * r * 0.003125 + (320 - k) * l * 0.003125) * 0.017453292519943295;
        std::fprintf(trig, "%s k=%d angle=%016" PRIx64 " cos=%016" PRIx64 " sin=%016" PRIx64
                     "\n",
                     label.c_str(), k, Bits(angle), Bits(std::cos(angle)), Bits(std::sin(angle)));
    }
}

struct ParamRead {
    int32_t index;
    int32_t time;
    int32_t value;
};

// Renders one case at one depth and records the reads, the result, the trig tables and the frame.
// A render that returns an error is only reported, and its frame is still written; false means
// that the .raw file could not be opened or fully written.
template <class Pixel, int32_t kFull>
bool RenderCaseAtDepth(const EffectHost& host, const std::vector<ParamDefinition>& definitions,
                       const RenderCase& c, const std::string& outDir, Report& report,
                       std::FILE* trig) {
    const int depthBits = sizeof(Pixel) == 4 ? 8 : 16;
    const std::string label = std::string(c.name) + "-" + std::to_string(depthBits);

    // The layer and the output start from different bytes, so leftovers of one cannot pass for the
    // other.
    fendrolith::host::OwnedWorld layer = ProbeWorld<Pixel>(0xA5);
    FillLayer<Pixel, kFull>(&layer);
    const PixelWorld& input = layer.world();
    fendrolith::host::OwnedWorld outputWorld = ProbeWorld<Pixel>(0x5A);
    PixelWorld& output = outputWorld.world();

    FrameTiming timing;
    timing.currentTime = kCurrentTime;
    timing.timeStep = kTimeStep;
    timing.timeScale = kTimeScale;
    timing.shutterAngle = c.shutterAngle;
    timing.shutterPhase = c.shutterPhase;
    timing.downsampleX = c.downsample;
    timing.downsampleY = c.downsample;
    timing.pixelAspect = c.pixelAspect;

    std::vector<ParamRead> reads;
    // Answers from the case by parameter index and time, and logs every read in the order it was
    // made, so the report also shows which times the render asked for. Indices other than 1 to 4
    // read as 0 but are logged as well.
    const fendrolith::host::ParamValueSource values = [&](int32_t index, int32_t time, int32_t,
                                                          int32_t) {
        int32_t value = 0;
        switch (index) {
            case 1: value = ValueAt(c.scatter, time); break;
            case 2: value = ValueAt(c.rightTwist, time); break;
            case 3: value = ValueAt(c.leftTwist, time); break;
            case 4: value = c.mode; break;
            default: break;
        }
        reads.push_back({index, time, value});
        return value;
    };
    // Stays -1 if the render never reports progress, which sets that apart from a report of row 0.
    int32_t lastRow = -1;
    int32_t progressCalls = 0;
    const fendrolith::host::ProgressSink progress = [&](int32_t rowsDone, int32_t) {
        lastRow = rowsDone;
        ++progressCalls;
        return int32_t{0};
    };

    const int32_t code = host.Render(timing, definitions, values, input, &output, progress);
    report.Line("render %s result=%d progress=%d last=%d", label.c_str(), code, progressCalls,
                lastRow);
    for (const ParamRead& r : reads) {
        report.Line("render.read %s index=%d time=%d value=%d", label.c_str(), r.index, r.time,
                    r.value);
    }

    // The twist tables the render builds, one per time it read the twists at.
    for (const ParamRead& right : reads) {
        // Pairs each Right Twist read with the first Left Twist read at the same time. Without the
        // break, several left reads at one time would each write a table for the same right read.
        if (right.index != 2) continue;
        for (const ParamRead& left : reads) {
            if (left.index != 3 || left.time != right.time) continue;
            WriteTrig(trig, label + " time=" + std::to_string(right.time), right.value / 65536.0,
                      left.value / 65536.0);
            break;
        }
    }

    const std::string path = outDir + "/" + label + ".raw";
    std::FILE* frame = std::fopen(path.c_str(), "wb");
    if (frame == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    // Pixels only, without the row padding, so rows are packed in the file.
    const size_t rowSize = static_cast<size_t>(kLayerWidth) * sizeof(Pixel);
    bool written = true;
    for (int32_t y = 0; y < kLayerHeight; ++y) {
        written = written && std::fwrite(outputWorld.Row(y), 1, rowSize, frame) == rowSize;
    }
    // The close comes first so that the file is closed even after a failed write. It also flushes
    // the buffer, so an error can first show up here.
    return std::fclose(frame) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[2];
    std::string error;
    // Declared before the host and the definitions, so it is destroyed after them.
    const auto module = EffectModule::Load(argv[1], &error);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Opening a file does not create directories, so OUTDIR must already exist.
    const std::string reportPath = outDir + "/report.txt";
    const std::string trigPath = outDir + "/trig.txt";
    // Binary mode: the same bytes on every platform, no carriage returns added on Windows.
    Report report{std::fopen(reportPath.c_str(), "wb")};
    std::FILE* trig = std::fopen(trigPath.c_str(), "wb");
    if (report.file == nullptr || trig == nullptr) {
        std::fprintf(stderr, "cannot write into %s\n", outDir.c_str());
        return 1;
    }

    const EffectHost host(*module);
    ReportPipl(*module, report);
    ReportRegistration(host, report);
    ReportGlobalSetup(host, report);
    // Filled by ReportParams and then passed to every render, so that report has to come before
    // the loop.
    std::vector<ParamDefinition> definitions;
    ReportParams(host, &definitions, report);
    ReportAbout(host, report);

    bool ok = true;
    for (const RenderCase& c : RenderCases()) {
        // The call stands to the left of && so that it runs even when an earlier case failed; one
        // bad file does not hide the other frames.
        ok = RenderCaseAtDepth<Pixel8, 255>(host, definitions, c, outDir, report, trig) && ok;
        ok = RenderCaseAtDepth<Pixel16, 32768>(host, definitions, c, outDir, report, trig) && ok;
    }
    ok = std::fclose(trig) == 0 && ok;
    // Line ignores write errors, so a full disk may only be noticed at this close.
    ok = std::fclose(report.file) == 0 && ok;
    return ok ? 0 : 1;
}
