// Reading every image of a file of many images, in order, as a render of all its frames does:
// a multi-page TIFF through the tool's page reader, an animated GIF through its movie reader,
// 250 and 2000 images of 64x48 each. Linear reading costs the same per image at both lengths
// (the counter "per_image" is seconds per image). TiffReopened opens the file for each page,
// as the tool once did, for the contrast. TiffThroughTheTool renders every page with the tool
// itself on one thread, which also counts and checks the pages before it renders them. The
// files are made in a temporary directory first (the GIF with ffmpeg).
#include <benchmark/benchmark.h>
#include <OpenImageIO/imageio.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/fendrolith/image/image_decode.h"

#ifndef FENDROLITH_TOOL
#define FENDROLITH_TOOL "fendrolith"
#endif
#include "tools/fendrolith/movie/movie_reader.h"

namespace fendrolith::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int64_t kNoLimit = int64_t{1} << 40;

const fs::path& Directory() {
    static const fs::path directory = [] {
        fs::path made = fs::temp_directory_path() / ("fendrolith-multi-image-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return directory;
}

// A TIFF of `pages` pages, each a different gradient.
std::string TiffOf(int pages) {
    static std::map<int, std::string> made;
    std::string& path = made[pages];
    if (!path.empty()) return path;
    path = (Directory() / ("pages" + std::to_string(pages) + ".tif")).string();
    auto output = OIIO::ImageOutput::create("tiff");
    OIIO::ImageSpec desc(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int page = 0; page < pages; ++page) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + page);
        const bool opened = page == 0 ? output->open(path, desc) : output->open(path, desc, OIIO::ImageOutput::AppendSubimage);
        if (!opened || !output->write_image(OIIO::TypeDesc::UINT8, pixels.data())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    output->close();
    return path;
}

// An animated GIF of `frames` frames from ffmpeg's moving test pattern.
std::string GifOf(int frames) {
    static std::map<int, std::string> made;
    std::string& path = made[frames];
    if (!path.empty()) return path;
    path = (Directory() / ("frames" + std::to_string(frames) + ".gif")).string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25 -frames:v " +
                                std::to_string(frames) + " " + path;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s with ffmpeg\n", path.c_str());
        std::exit(1);
    }
    return path;
}

void PerImage(benchmark::State& state, int images) {
    state.counters["per_image"] =
        benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void TiffInOrder(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string path = TiffOf(pages);
    for (auto _ : state) {
        cli::ImagePages file(path, kNoLimit);
        for (int page = 0; page < pages; ++page) benchmark::DoNotOptimize(file.Read(page, false));
    }
    PerImage(state, pages);
}

void TiffReopened(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string path = TiffOf(pages);
    for (auto _ : state) {
        for (int page = 0; page < pages; ++page) benchmark::DoNotOptimize(cli::ReadImageWorld(path, false, kNoLimit, page));
    }
    PerImage(state, pages);
}

void TiffThroughTheTool(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string path = TiffOf(pages);
    const fs::path out = Directory() / ("rendered" + std::to_string(pages));
    fs::create_directories(out);
    const std::string command = std::string(FENDROLITH_TOOL) + " render " + path +
                                " --threads 1 --scatter 0 -q -o " + (out / "page.####.png").string();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    PerImage(state, pages);
}

void GifInOrder(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const std::string path = GifOf(frames);
    for (auto _ : state) {
        cli::MovieReader movie(path, 1, kNoLimit);
        cli::RgbaFrame frame;
        for (int i = 0; i < frames; ++i) movie.ReadFrame(i, &frame);
    }
    PerImage(state, frames);
}

BENCHMARK(TiffInOrder)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiffReopened)->Arg(250)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiffThroughTheTool)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GifInOrder)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fendrolith::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(fendrolith::bench::Directory(), ignored);
    return 0;
}
