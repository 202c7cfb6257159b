// What the editors' hosts add to a frame: the GStreamer element and the native MLT filter
// against the module's own render of the same 1920x1080 frame, all in process and all loading
// the built module. Module: the host kit's session renders the frame, as every plug-in calls it.
// GStreamer: appsrc ! fendrolith ! appsink, one RGBA frame pushed and pulled per iteration (the
// conversions, the output buffer and the element's controller reads included). MLT: a frame
// holding the RGBA image through the filter's get_image (the conversions and MLT's animation
// reads included; the copy that makes each fresh frame is not timed).
// Run on the same cores for all three, e.g.
//   taskset -c 0-3 build/bench/fendrolith_editor_hosts_bench --benchmark_repetitions=12
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
extern "C" {
#include <framework/mlt.h>
}
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/effect_params.h"
#include "api/world.h"
#include "bench/scenes.h"
#include "host/owned_world.h"
#include "host/plugin_effect.h"

namespace {

using namespace fendrolith;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr double kScatter = 20.0;

// The benchmark's layer, as the module sees it and as RGBA (8-bit) or RGBA64_LE (16-bit) bytes,
// 0 ... 32768 mapped to 0 ... 65535 as the tool writes a 16-bit file.
struct Frame {
    host::OwnedWorld world;
    std::vector<uint8_t> rgba;
    explicit Frame(bool deep) : world(kWidth, kHeight, deep) {
        bench::FillRealisticLayer(&world, 1);
        if (deep) {
            for (const Pixel16& p : world.Pixels<Pixel16>()) {
                for (const uint32_t v : {p.red, p.green, p.blue, p.alpha}) {
                    const auto sample = static_cast<uint16_t>((std::min(v, 32768u) * 65535u + 16384u) / 32768u);
                    rgba.insert(rgba.end(), {static_cast<uint8_t>(sample & 0xff), static_cast<uint8_t>(sample >> 8)});
                }
            }
        } else {
            for (const Pixel8& p : world.Pixels<Pixel8>()) rgba.insert(rgba.end(), {p.red, p.green, p.blue, p.alpha});
        }
    }
};
const Frame& TheFrame(bool deep) {
    static const Frame frame8(false);
    static const Frame frame16(true);
    return deep ? frame16 : frame8;
}
bool Deep(const benchmark::State& state) { return state.range(0) == 16; }

void Module(benchmark::State& state) {
    std::vector<std::string> names;
    for (const ParamRow& row : kParamRows) {
        if (row.moduleIndex != 0) names.emplace_back(row.name);
    }
    host::PluginEffectFailure failure;
    const auto effect = host::OpenPluginEffect(FENDROLITH_MODULE, names, &failure);
    if (!effect) throw std::runtime_error(failure.message);
    host::OwnedWorld input(kWidth, kHeight, Deep(state));
    input.storage() = TheFrame(Deep(state)).world.storage();
    host::OwnedWorld output(kWidth, kHeight, Deep(state));
    host::FrameTiming timing;
    const host::ParamValueSource source = effect->binding.Source([](size_t slot, int32_t, int32_t, int32_t) {
        return slot == RowScatter ? host::ToFixed16(kScatter) : slot == RowTransferMode ? int32_t{ModeComposite} : 0;
    });
    for (auto _ : state) {
        timing.currentTime += timing.timeStep;
        const int32_t code =
            effect->session.host->Render(timing, effect->binding.definitions(), source, input.world(), &output.world(), {});
        if (code != HostErrNone) throw std::runtime_error("render failed");
        benchmark::DoNotOptimize(output.storage().data());
    }
}

void GStreamerElement(benchmark::State& state) {
    g_setenv("GST_PLUGIN_PATH", FENDROLITH_GST_PLUGIN_DIR, FALSE);  // GST_PLUGIN_PATH may name another build's
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    const std::string description =
        "appsrc name=src format=time caps=video/x-raw,format=" + std::string(Deep(state) ? "RGBA64_LE" : "RGBA") +
        ",width=" + std::to_string(kWidth) +
        ",height=" + std::to_string(kHeight) + ",framerate=25/1 ! fendrolith scatter=" + std::to_string(kScatter) +
        " ! appsink name=sink sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) throw std::runtime_error("no pipeline");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const std::vector<uint8_t>& rgba = TheFrame(Deep(state)).rgba;
    GstClockTime time = 0;
    for (auto _ : state) {
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(rgba.data()),
                                                        rgba.size(), 0, rgba.size(), nullptr, nullptr);
        GST_BUFFER_PTS(buffer) = time;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
        time += GST_SECOND / 25;
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (sample == nullptr) throw std::runtime_error("no frame came out");
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

void MltFilter(benchmark::State& state) {
    // A repository of the filter alone: no producer or consumer is used.
    const std::filesystem::path repository = std::filesystem::temp_directory_path() / "fendrolith-bench-mlt";
    std::filesystem::create_directories(repository);
    std::filesystem::remove(repository / "libmltfendrolith.so");
    std::filesystem::create_symlink(FENDROLITH_MLT_FILTER, repository / "libmltfendrolith.so");
    mlt_factory_init(repository.c_str());
    mlt_profile profile = mlt_profile_init(nullptr);
    profile->width = kWidth;
    profile->height = kHeight;
    profile->frame_rate_num = 25;
    profile->frame_rate_den = 1;
    profile->sample_aspect_num = profile->sample_aspect_den = 1;
    mlt_filter filter = mlt_factory_filter(profile, "fendrolith", nullptr);
    if (filter == nullptr) throw std::runtime_error("no MLT filter");
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "scatter", kScatter);
    const std::vector<uint8_t>& rgba = TheFrame(false).rgba;
    const int size = static_cast<int>(rgba.size());
    int position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mlt_frame frame = mlt_frame_init(MLT_FILTER_SERVICE(filter));
        auto* pixels = static_cast<uint8_t*>(mlt_pool_alloc(size));
        std::memcpy(pixels, rgba.data(), rgba.size());
        mlt_frame_set_image(frame, pixels, size, mlt_pool_release);
        mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
        mlt_properties_set_int(properties, "format", mlt_image_rgba);
        mlt_properties_set_int(properties, "width", kWidth);
        mlt_properties_set_int(properties, "height", kHeight);
        mlt_frame_set_position(frame, position++);
        state.ResumeTiming();
        mlt_filter_process(filter, frame);
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int width = kWidth;
        int height = kHeight;
        if (mlt_frame_get_image(frame, &image, &format, &width, &height, 1) != 0 || image == pixels) {
            throw std::runtime_error("the filter did not render");
        }
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        mlt_frame_close(frame);
        state.ResumeTiming();
    }
    mlt_filter_close(filter);
    mlt_profile_close(profile);
    mlt_factory_close();
}

}  // namespace

BENCHMARK(Module)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GStreamerElement)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MltFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
