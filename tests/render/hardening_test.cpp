// Records a host may send at the edges of what it ever sends, run through the same guarded
// harness as the render fuzzer: nothing outside the output world's pixels is written, the layer
// and the records stay as they were, a second render comes out the same, and the result is the
// sound one. Several cases were found by the fuzzer; its seeds and findings are replayed too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/render_case.h"

namespace {

using fendrolith::fuzz::CaseResult;
using fendrolith::fuzz::DecodeRenderCase;
using fendrolith::fuzz::kCopyFailCode;
using fendrolith::fuzz::kFillFailCode;
using fendrolith::fuzz::kStopCode;
using fendrolith::fuzz::RenderCase;
using fendrolith::fuzz::RunGuardedRender;

// Builds render records, runs them through RunGuardedRender and checks the returned code and
// violation text. One test starts from a plain scatter record and edits it into one edge case at a
// time, each paired with the code it must return. A second replays the corpus files, and a third
// renders a set of frames serially, then again on eight threads, and compares the output bytes.
// The constant below is one whole unit of the fixed-point parameters, so 7 * kFx means 7.
constexpr int32_t kFx = 65536;

// Sets both scatter values alike and non-zero by default, so the render has work to do. Cases that
// need the nothing-to-draw path put both back to 0.
RenderCase Scattered(int32_t scatter, bool deep = false) {
    RenderCase c;
    c.deep = deep;
    c.values[0][1] = scatter;
    c.values[1][1] = scatter;
    c.pixels = {0xFF, 0x80, 0x40, 0x20};
    return c;
}

// The expected code belongs to the record: a refused record must return its exact code, not just
// some failure.
struct HostileCase {
    const char* name;
    RenderCase record;
    int32_t expected;
};

std::vector<HostileCase> HostileRecords() {
    std::vector<HostileCase> cases;
    // Every case edits a fresh copy of the 7-unit scatter record, so no edit leaks into the next
    // one. The edit runs at once, before the record is stored.
    auto add = [&](const char* name, int32_t expected, auto edit) {
        RenderCase c = Scattered(7 * kFx);
        edit(c);
        cases.push_back({name, c, expected});
    };
    // Found by the fuzzer: one row, so its stride cannot show that 8-bit pixels would be read as
    // 16-bit ones past the end of the row.
    add("8-bit layer under a 16-bit output, one row", HostErrGeneric, [](RenderCase& c) {
        c.deep = true;
        c.inputDepthDiffers = true;
        c.input = {8, 1, 0, false};
        c.output = {8, 1, 0, false};
    });
    // Found by the fuzzer: the padding is wide enough for a 16-bit pixel, so the stride passes.
    add("8-bit layer under a 16-bit output, padded rows", HostErrGeneric, [](RenderCase& c) {
        c.deep = true;
        c.inputDepthDiffers = true;
        c.input = {1, 63, 8, true};
        c.output = {8, 8, 0, false};
    });
    // Only the flag is set, because the base record is already 8-bit. The test loop leaves deep
    // alone for such records, which keeps the mismatch in this direction.
    add("16-bit layer under an 8-bit output", HostErrGeneric, [](RenderCase& c) {
        c.inputDepthDiffers = true;
    });
    // Scatter is 0 here, yet the mismatch must still be refused. An early exit for nothing to draw
    // therefore must not come before the depth check.
    add("depths differ and nothing to draw", HostErrGeneric, [](RenderCase& c) {
        c.deep = true;
        c.inputDepthDiffers = true;
        c.values[0][1] = c.values[1][1] = 0;
    });
    add("empty layer", HostErrNone, [](RenderCase& c) { c.input = {0, 5, 0, false}; });
    add("empty output", HostErrNone, [](RenderCase& c) { c.output = {5, 0, 0, true}; });
    add("one-pixel output", HostErrNone, [](RenderCase& c) { c.output = {1, 1, 0, false}; });
    add("two-pixel-high output under a taller layer", HostErrNone,
        [](RenderCase& c) { c.output = {64, 2, 3, true}; c.input = {64, 64, 0, false}; });
    // 10000 * 65536 is 655360000, which still fits in int32_t.
    add("largest scatter, both signs", HostErrNone, [](RenderCase& c) {
        c.values[0][1] = 10000 * kFx;
        c.values[1][1] = -10000 * kFx;
    });
    // INT32_MIN is exactly -32768 units and INT32_MAX just under 32768, so negating or adding
    // these raw values in 32 bits can overflow.
    add("twists at the ends of the fixed-point range", HostErrNone, [](RenderCase& c) {
        c.values[0][2] = INT32_MAX;
        c.values[0][3] = INT32_MIN;
        c.values[1][2] = INT32_MIN;
        c.values[1][3] = INT32_MAX;
    });
    add("twists near 90 degrees on a tall layer", HostErrNone, [](RenderCase& c) {
        c.input = {4, 64, 0, false};
        c.output = {4, 64, 0, false};
        c.values[0][2] = c.values[0][3] = 90 * kFx;
        c.values[1][2] = c.values[1][3] = -90 * kFx;
    });
    // The other cases use modes 1 to 4, so 0 and 5 are the nearest values outside them. All five
    // must render without an error.
    for (const int32_t mode : {INT32_MIN, -1, 0, 5, INT32_MAX}) {
        add("mode outside the choices", HostErrNone,
            [mode](RenderCase& c) { c.values[0][4] = c.values[1][4] = mode; });
    }
    add("zero downsample numerator", HostErrGeneric,
        [](RenderCase& c) { c.downsampleX = {0, 1}; });
    add("zero downsample denominator", HostErrGeneric,
        [](RenderCase& c) { c.downsampleY = {1, 0}; });
    add("zero pixel aspect numerator", HostErrGeneric,
        [](RenderCase& c) { c.pixelAspect = {0, 1}; });
    add("negative downsample", HostErrGeneric, [](RenderCase& c) { c.downsampleX = {-1, 2}; });
    // Unlike a depth mismatch, invalid rationals are accepted when both scatters are 0. With
    // scatter left at 7 units, a zero numerator or denominator is an error, as in the cases above.
    add("zero rationals with nothing to draw", HostErrNone, [](RenderCase& c) {
        c.downsampleX = {0, 0};
        c.pixelAspect = {0, 0};
        c.values[0][1] = c.values[1][1] = 0;
    });
    add("extreme downsample", HostErrNone, [](RenderCase& c) {
        c.downsampleX = {1, UINT32_MAX};
        c.downsampleY = {INT32_MAX, 1};
        c.pixelAspect = {INT32_MAX, UINT32_MAX};
    });
    // One whole step past the current time would be 2147483647 + 2147483647 = 4294967294, beyond
    // int32_t, so the render must report an error instead of wrapping.
    add("sample times beyond the int32 range", HostErrGeneric, [](RenderCase& c) {
        c.currentTime = INT32_MAX;
        c.timeStep = INT32_MAX;
    });
    add("shutter angle and phase at the ends of the range", HostErrNone, [](RenderCase& c) {
        c.timeStep = 1;
        c.shutterAngle = INT32_MAX;
        c.shutterPhase = INT32_MIN;
    });
    add("zero time step", HostErrNone, [](RenderCase& c) { c.timeStep = 0; });
    add("16-bit channels beyond full", HostErrNone, [](RenderCase& c) {
        c.deep = true;
        c.rawDeepChannels = true;
        c.pixels = {0xFF, 0xFF, 0x01, 0x80, 0xFF, 0xFF, 0x00, 0x00};
        c.values[0][4] = 2;
        c.values[1][4] = 2;
    });
    // Repeats the out-of-range channels for each valid mode, since a mode may combine channels in
    // its own way.
    for (const int32_t mode : {1, 2, 3, 4}) {
        add("16-bit channels beyond full, every mode", HostErrNone, [mode](RenderCase& c) {
            c.deep = true;
            c.rawDeepChannels = true;
            c.pixels = {0x01, 0x90, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x80, 0xFF, 0xFF, 0x03, 0x80,
                        0x04, 0x80, 0x00, 0x00};
            c.values[0][4] = c.values[1][4] = mode;
        });
    }
    // 0x1F sets the five lowest bits. Refused check-outs are not an error for the render, which
    // must still finish with HostErrNone.
    add("every check-out refused", HostErrNone, [](RenderCase& c) { c.checkoutFailMask = 0x1F; });
    // Rows count from 0, so this stops at the first one. The host's own stop code must come back
    // unchanged.
    add("stopped after the first row", kStopCode, [](RenderCase& c) { c.stopRow = 0; });
    add("fill refused", kFillFailCode, [](RenderCase& c) { c.fillFails = true; });
    // Scatter is zeroed so that the render reaches the copy. The fill case above keeps its scatter
    // for the same reason, as each refusal shows only if its call is made.
    add("copy refused", kCopyFailCode, [](RenderCase& c) {
        c.copyFails = true;
        c.values[0][1] = c.values[1][1] = 0;
    });
    return cases;
}

TEST(HardeningRecords, HostileRecordsStayInsideTheirWorldsWithTheSoundResult) {
    for (const HostileCase& c : HostileRecords()) {
        for (const bool deep : {false, true}) {
            RenderCase record = c.record;
            // Ordinary records run at both depths. Records that differ in depth or carry raw
            // 16-bit channels keep their own, since changing it would turn them into another case;
            // they simply run twice.
            if (!record.inputDepthDiffers && !record.rawDeepChannels) record.deep = deep;
            SCOPED_TRACE(std::string(c.name) + (record.deep ? ", 16-bit" : ", 8-bit"));
            const CaseResult result = RunGuardedRender(record);
            // Checked for refused records too, because a correct error code does not show that
            // nothing was written out of place.
            EXPECT_EQ(result.violation, "");
            EXPECT_EQ(result.code, c.expected);
        }
    }
}

// Directory order is unspecified, so the paths are sorted to replay in a stable order. Subfolders
// are not entered, and a missing folder throws from the iterator.
std::vector<std::filesystem::path> CorpusFiles(const char* target) {
    const std::filesystem::path folder =
        std::filesystem::path(FENDROLITH_SOURCE_DIR) / "fuzz" / "corpus" / target;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps Windows from translating line endings, which would change the decoded record.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The seeds, and every input the fuzzer found a fault with, replayed in the ordinary build.
TEST(HardeningRecords, FuzzCorpusRendersInsideItsWorlds) {
    const std::vector<std::filesystem::path> files = CorpusFiles("render_fuzzer");
    // Without this, an empty folder would pass with nothing replayed.
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = ReadBytes(file);
        const CaseResult result = RunGuardedRender(DecodeRenderCase(bytes.data(), bytes.size()));
        // The code is not compared, since a decoded record may rightly be refused.
        EXPECT_EQ(result.violation, "");
    }
}

// Frames rendered at the same time on many threads come out as they do one at a time.
TEST(HardeningConcurrency, FramesOnManyThreadsMatchOneThread) {
    std::vector<RenderCase> frames;
    // Varies depth, padding, layout, time, twist and mode together, so state shared between
    // renders would show. Frame 5, for example, is 16-bit with scatters 8 and 15, padding 2, time
    // 500 and mode 2.
    for (int32_t f = 0; f < 16; ++f) {
        RenderCase c = Scattered((3 + f) * kFx, f % 2 == 1);
        c.input = {48, 40, f % 3, f % 4 == 0};
        c.output = c.input;
        c.currentTime = f * 100;
        c.values[1][1] = (5 + 2 * f) * kFx;
        c.values[0][2] = f * 7 * kFx;
        c.values[1][3] = -f * 5 * kFx;
        c.values[0][4] = c.values[1][4] = 1 + f % 4;
        c.pixels = {static_cast<uint8_t>(40 + f), 0x90, 0x30, 0xC0, 0xFF, 0x10, 0x70, 0x20};
        frames.push_back(c);
    }
    // The reference results are finished before any thread starts.
    std::vector<CaseResult> serial;
    for (const RenderCase& c : frames) serial.push_back(RunGuardedRender(c));

    constexpr int kThreads = 8;
    // Sized up front so that the outer vector never reallocates; each thread appends only to its
    // own element and needs no lock.
    std::vector<std::vector<CaseResult>> threaded(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it, while the vectors taken by reference
        // outlive the joins below.
        threads.emplace_back([&, t] {
            // Each thread walks the frames from its own starting point.
            for (size_t i = 0; i < frames.size(); ++i) {
                threaded[t].push_back(RunGuardedRender(frames[(i + t) % frames.size()]));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < frames.size(); ++i) {
            // Same mapping as in the thread: thread 3 at i = 14 rendered frame 17 % 16 = 1.
            const size_t f = (i + t) % frames.size();
            SCOPED_TRACE("thread " + std::to_string(t) + ", frame " + std::to_string(f));
            const CaseResult& got = threaded[t][i];
            EXPECT_EQ(got.violation, "");
            EXPECT_EQ(got.code, serial[f].code);
            // Comparing inside EXPECT_TRUE keeps the pixel bytes out of the failure message.
            EXPECT_TRUE(got.outputBytes == serial[f].outputBytes);
        }
    }
    // Matching codes alone could mean matching failures, so frame 0 must also have succeeded.
    EXPECT_EQ(serial[0].code, HostErrNone);
}

}  // namespace
