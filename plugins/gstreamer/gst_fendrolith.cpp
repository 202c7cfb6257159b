// The effect as a native GStreamer element, `fendrolith`, a video filter: one more host of the
// effect module, which it opens as a module session and drives through the parameter binding,
// like the tool. Its properties are the parameter table's rows in the effect's units, and all
// are controllable: the module checks its parameters out at the shutter's open and close times,
// and the element answers each check-out from GStreamer's controller at that stream time, so a
// control source draws streaks with its own interpolation.
//
// A frame renders as `fendrolith render --fps N/D --frame P --pixel-aspect A` does, with the
// caps' rate N/D and pixel aspect A, and P the frame's position in the segment's stream time
// (so a demuxer's decode times and buffer offsets play no part). RGBA is the 8-bit world;
// RGBA64_LE the 16-bit one, its 0 ... 65535 mapped to the world's 0 ... 32768 as the tool maps
// a 16-bit file.
//
// Where the module is found, from the directory D that holds this plug-in (links followed): the
// module built into D's parent when that is a build tree, else the installed one, by the
// relative path from GStreamer's plug-in folder to ours.
#include <gst/controller/controller.h>
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/effect_names.h"
#include "api/effect_params.h"
#include "api/world.h"
#include "host/frame_rate.h"
#include "host/input_error.h"
#include "host/owned_world.h"
#include "host/param_binding.h"
#include "host/plugin_effect.h"
#include "host/sample_mapping.h"

#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../../fendrolith/Fendrolith.so"
#endif
#ifndef PACKAGE
#define PACKAGE "fendrolith"
#endif
#define FENDROLITH_GST_VERSION G_STRINGIFY(FENDROLITH_VERSION_MAJOR) "." G_STRINGIFY(FENDROLITH_VERSION_MINOR)

namespace {

using namespace fendrolith;

// ---- the properties: the table's rows, in its order; property id = row + 1 ----

// The module parameters the element sets, in the binding's slots: the rows with a module index.
constexpr size_t kBoundCount = 4;
consteval bool ModuleRowsLead() {
    for (size_t row = 0; row < RowCount; ++row) {
        if ((kParamRows[row].moduleIndex != 0) != (row < kBoundCount)) return false;
    }
    return true;
}
static_assert(ModuleRowsLead());

// The mode as a GEnum: the table's modes, named by title and keyword.
GType ModeType() {
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        static std::array<GEnumValue, kTransferModeNames.size() + 1> values{};
        for (size_t i = 0; i < kTransferModeNames.size(); ++i) {
            values[i] = GEnumValue{kTransferModeNames[i].mode, kTransferModeNames[i].title,
                                   kTransferModeNames[i].keyword};
        }
        type = g_enum_register_static("GstFendrolithTransferMode", values.data());
    });
    return type;
}

GParamSpec* PropertySpec(const ParamRow& row) {
    constexpr auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_CONTROLLABLE |
                                                    G_PARAM_STATIC_STRINGS);
    if (row.kind == ParamKind::Choice) {
        return g_param_spec_enum(row.gstProperty, row.name, row.help, ModeType(),
                                 static_cast<gint>(row.defaultValue), flags);
    }
    return g_param_spec_double(row.gstProperty, row.name, row.help, row.minimum, row.maximum,
                               row.defaultValue, flags);
}

// A property's value as a double (a mode as its number).
double ValueOf(const GValue& value) {
    if (G_VALUE_HOLDS_ENUM(&value)) return g_value_get_enum(&value);
    if (G_VALUE_HOLDS_DOUBLE(&value)) return g_value_get_double(&value);
    GValue as_double = G_VALUE_INIT;
    g_value_init(&as_double, G_TYPE_DOUBLE);
    const double result = g_value_transform(&value, &as_double) ? g_value_get_double(&as_double) : 0.0;
    g_value_unset(&as_double);
    return result;
}

// ---- the loaded effect module, shared by every element of the process ----

// The module, loaded by the first element that starts; null with `*why` told when it does not
// open.
std::shared_ptr<const host::PluginEffect> SharedEffect(std::string* why) {
    host::PluginEffectFailure failure;
    std::shared_ptr<const host::PluginEffect> effect = host::SharedPluginEffect(
        reinterpret_cast<const void*>(&SharedEffect), FENDROLITH_BUILD_TREE_MODULE, FENDROLITH_INSTALLED_MODULE,
        &failure);
    if (!effect) *why = host::OneLine(failure.message);
    return effect;
}

// ---- pixels: RGBA or RGBA64_LE to the module's alpha, red, green, blue, and back ----

static_assert(std::endian::native == std::endian::little, "RGBA words are read little-endian");

// 8-bit: RGBA bytes read as a little-endian word are A<<24 | B<<16 | G<<8 | R, and the module's
// alpha, red, green, blue are B<<24 | G<<16 | R<<8 | A: one rotation each way, which the
// compiler does on whole vectors.
inline uint32_t Word(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

template <class Pixel>
void ToAlphaFirst(const GstVideoFrame& frame, host::OwnedWorld& to, int32_t firstRow, int32_t endRow) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto width = static_cast<size_t>(to.width());
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* from = data + static_cast<ptrdiff_t>(y) * stride;
        Pixel* row = to.Row<Pixel>(y);
        if constexpr (sizeof(Pixel) == 4) {
            auto* out = reinterpret_cast<uint8_t*>(row);
            for (size_t x = 0; x < width; ++x) {
                const uint32_t word = std::rotl(Word(from + 4 * x), 8);
                std::memcpy(out + 4 * x, &word, sizeof word);
            }
        } else {
            // Each sample mapped in place of order, then each pixel's four samples turned round:
            // R, G, B, A read as a little-endian 64-bit word, rotated by one sample, are A, R, G, B.
            const auto* in = reinterpret_cast<const uint16_t*>(from);
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (size_t i = 0; i < 4 * width; ++i) out[i] = host::File16ToWorld16(in[i]);
            auto* bytes = reinterpret_cast<uint8_t*>(row);
            for (size_t x = 0; x < width; ++x) {
                uint64_t word;
                std::memcpy(&word, bytes + 8 * x, sizeof word);
                word = std::rotl(word, 16);
                std::memcpy(bytes + 8 * x, &word, sizeof word);
            }
        }
    }
}

// The module's pixels, written into the output frame, turned round in place.
template <class Pixel>
void ToAlphaLast(GstVideoFrame& frame, int32_t width, int32_t firstRow, int32_t endRow) {
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int32_t y = firstRow; y < endRow; ++y) {
        uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        if constexpr (sizeof(Pixel) == 4) {
            for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
                const uint32_t word = std::rotr(Word(row + 4 * x), 8);
                std::memcpy(row + 4 * x, &word, sizeof word);
            }
        } else {
            for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
                uint64_t word;
                std::memcpy(&word, row + 8 * x, sizeof word);
                word = std::rotr(word, 16);
                std::memcpy(row + 8 * x, &word, sizeof word);
            }
            auto* samples = reinterpret_cast<uint16_t*>(row);
            for (size_t i = 0; i < 4 * static_cast<size_t>(width); ++i) samples[i] = host::World16ToFile16(samples[i]);
        }
    }
}

// ---- one element's state ----

struct Element {
    // Set through properties. A lock of its own, not the object's: the controller sets them
    // with the object's lock held.
    std::mutex valuesMutex;
    std::array<double, RowCount> values{};
    std::shared_ptr<const host::PluginEffect> effect;
    host::FrameRate rate;
    bool rateUsable = false;
    HostRational pixelAspect{1, 1};
    host::OwnedWorld input;  // the layer, kept from frame to frame of one size
    bool rateTold = false;

    Element() {
        for (size_t row = 0; row < RowCount; ++row) values[row] = kParamRows[row].defaultValue;
    }
};

}  // namespace

// ---- the GObject type ----

struct GstFendrolith {
    GstVideoFilter parent;
    Element* self;
};
struct GstFendrolithClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstFendrolith, gst_fendrolith, GST_TYPE_VIDEO_FILTER)

namespace {

GstFendrolith* Cast(gpointer object) { return reinterpret_cast<GstFendrolith*>(object); }

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* property) {
    if (id == 0 || id > RowCount) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
        return;
    }
    Element& self = *Cast(object)->self;
    std::lock_guard<std::mutex> lock(self.valuesMutex);
    self.values[id - 1] = ValueOf(*value);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* property) {
    if (id == 0 || id > RowCount) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
        return;
    }
    Element& self = *Cast(object)->self;
    double held = 0.0;
    {
        std::lock_guard<std::mutex> lock(self.valuesMutex);
        held = self.values[id - 1];
    }
    if (kParamRows[id - 1].kind == ParamKind::Choice) {
        g_value_set_enum(value, static_cast<gint>(held));
    } else {
        g_value_set_double(value, held);
    }
}

void Finalize(GObject* object) {
    delete Cast(object)->self;
    Cast(object)->self = nullptr;
    G_OBJECT_CLASS(gst_fendrolith_parent_class)->finalize(object);
}

// The module opens when the element starts; one that does not is an error of the pipeline's.
gboolean Start(GstBaseTransform* transform) {
    GstFendrolith* element = Cast(transform);
    std::string why;
    try {
        element->self->effect = SharedEffect(&why);
    } catch (const std::exception& e) {
        why = host::OneLine(e.what());
    }
    if (!element->self->effect) {
        GST_ELEMENT_ERROR(element, LIBRARY, INIT, ("%s", why.c_str()), (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean Stop(GstBaseTransform* transform) {
    GstFendrolith* element = Cast(transform);
    element->self->effect.reset();
    element->self->input = host::OwnedWorld();
    return TRUE;
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
    Element& self = *Cast(filter)->self;
    self.rateUsable = false;
    self.rateTold = false;
    try {
        self.rate = host::ParseFrameRate(std::to_string(GST_VIDEO_INFO_FPS_N(in)) + "/" +
                                             std::to_string(GST_VIDEO_INFO_FPS_D(in)),
                                         "the caps' frame rate");
        self.rateUsable = true;
    } catch (const host::InputError& e) {
        GST_ELEMENT_WARNING(filter, STREAM, FORMAT, ("%s; frames pass through unchanged", e.what()), (nullptr));
        self.rateTold = true;
    }
    const gint parN = GST_VIDEO_INFO_PAR_N(in);
    const gint parD = GST_VIDEO_INFO_PAR_D(in);
    self.pixelAspect = parN > 0 && parD > 0 ? HostRational{parN, static_cast<uint32_t>(parD)} : HostRational{1, 1};
    return TRUE;
}

// One frame's clock: its position, and how the module's times map to stream times.
struct FrameClock {
    int64_t current = 0;  // the frame's host time, position x time step
    int64_t origin = 0;   // what the module's record holds for it
    int32_t timeScale = 1;

    GstClockTime StreamTime(int64_t moduleTime) const {
        const int64_t hostTime = moduleTime - origin + current;
        if (hostTime <= 0) return 0;
        return gst_util_uint64_scale_round(static_cast<guint64>(hostTime), GST_SECOND,
                                           static_cast<guint64>(timeScale));
    }
};

// The frame's position in whole frames of the caps' rate from the segment's stream time.
int64_t FramePosition(GstBaseTransform* transform, GstBuffer* buffer, const host::FrameRate& rate) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return 0;
    guint64 streamTime = 0;
    const int sign = gst_segment_to_stream_time_full(&transform->segment, GST_FORMAT_TIME, pts, &streamTime);
    if (sign == 0) return 0;
    // Position = stream time x N / (D x 1 s), with N = scale / 100 and D = step / 100.
    const guint64 frames = gst_util_uint64_scale_round(streamTime, static_cast<guint64>(rate.timeScale),
                                                       static_cast<guint64>(rate.timeStep) * GST_SECOND);
    const auto held = static_cast<int64_t>(std::min<guint64>(frames, std::numeric_limits<int32_t>::max()));
    return sign < 0 ? -held : held;
}

// The value of property `row` at `time`: the controller's where a control binding has one,
// else the last value set; held in the row's range.
double ValueAt(GstFendrolith* element, const std::array<double, RowCount>& set, size_t row, GstClockTime time) {
    double value = set[row];
    if (GValue* controlled = gst_object_get_value(GST_OBJECT(element), kParamRows[row].gstProperty, time)) {
        value = ValueOf(*controlled);
        g_value_unset(controlled);
        g_free(controlled);
    }
    return std::clamp(value, kParamRows[row].minimum, kParamRows[row].maximum);
}

template <class Pixel>
GstFlowReturn Render(GstFendrolith* element, GstVideoFrame* in, GstVideoFrame* out) {
    Element& self = *element->self;
    const int32_t width = GST_VIDEO_FRAME_WIDTH(in);
    const int32_t height = GST_VIDEO_FRAME_HEIGHT(in);

    host::FrameTiming timing;
    timing.timeScale = self.rate.timeScale;
    timing.timeStep = self.rate.timeStep;
    timing.pixelAspect = self.pixelAspect;

    const int64_t position = FramePosition(GST_BASE_TRANSFORM(element), in->buffer, self.rate);
    FrameClock clock;
    clock.timeScale = timing.timeScale;
    clock.current = position * timing.timeStep;
    const GstClockTime frameTime = clock.StreamTime(0);  // origin 0 until the shutter is known
    // The properties show the controlled values at the frame, as an editor's fields read them;
    // the render reads each at its own check-out time.
    gst_object_sync_values(GST_OBJECT(element), frameTime);
    std::array<double, RowCount> set;
    {
        std::lock_guard<std::mutex> lock(self.valuesMutex);
        set = self.values;
    }
    timing.shutterAngle = host::ShutterFraction(ValueAt(element, set, RowShutterAngle, frameTime));
    timing.shutterPhase = host::ShutterFraction(ValueAt(element, set, RowShutterPhase, frameTime));

    // The frame's time as the tool forms it, position x time step, where that fits the record
    // with the shutter and a step added; further out the module sees the same offsets from 0
    // (it only adds to the current time), and the check-outs add the position back.
    const int64_t step = timing.timeStep;
    const int64_t reach =
        step + std::abs((step * timing.shutterPhase) >> 16) + std::abs((step * timing.shutterAngle) >> 16);
    const int64_t limit = std::numeric_limits<int32_t>::max() - reach;
    clock.origin = std::abs(clock.current) <= limit ? clock.current : 0;
    timing.currentTime = static_cast<int32_t>(clock.origin);

    if (self.input.width() != width || self.input.height() != height || self.input.deep() != (sizeof(Pixel) == 8)) {
        self.input = host::OwnedWorld(width, height, sizeof(Pixel) == 8);
    }
    ToAlphaFirst<Pixel>(*in, self.input, 0, height);
    PixelWorld target{host::WorldFlagsOf<Pixel>(), GST_VIDEO_FRAME_PLANE_DATA(out, 0),
                      GST_VIDEO_FRAME_PLANE_STRIDE(out, 0), width, height};

    const host::ParamValueSource source =
        self.effect->binding.Source([&](size_t slot, int32_t time, int32_t, int32_t) -> int32_t {
            const double value = ValueAt(element, set, slot, clock.StreamTime(time));
            if (kParamRows[slot].kind == ParamKind::Choice) return static_cast<int32_t>(value);
            return host::ToFixed16(value);
        });
    const int32_t code =
        self.effect->session.host->Render(timing, self.effect->binding.definitions(), source, self.input.world(), &target, {});
    if (code != HostErrNone) {
        GST_ELEMENT_ERROR(element, LIBRARY, FAILED,
                          ("the effect module failed to render a frame (code %d)", static_cast<int>(code)), (nullptr));
        return GST_FLOW_ERROR;
    }
    ToAlphaLast<Pixel>(*out, width, 0, height);
    return GST_FLOW_OK;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
    GstFendrolith* element = Cast(filter);
    if (!element->self->rateUsable || !element->self->effect) {
        return gst_video_frame_copy(out, in) ? GST_FLOW_OK : GST_FLOW_ERROR;
    }
    try {
        return GST_VIDEO_FRAME_FORMAT(in) == GST_VIDEO_FORMAT_RGBA64_LE ? Render<Pixel16>(element, in, out)
                                                                        : Render<Pixel8>(element, in, out);
    } catch (const std::bad_alloc&) {
        GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("out of memory for a frame"), (nullptr));
    } catch (const std::exception& e) {
        GST_ELEMENT_ERROR(element, LIBRARY, FAILED, ("cannot render a frame: %s", host::OneLine(e.what()).c_str()),
                          (nullptr));
    }
    return GST_FLOW_ERROR;
}

}  // namespace

static void gst_fendrolith_class_init(GstFendrolithClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    for (size_t row = 0; row < RowCount; ++row) {
        g_object_class_install_property(object, static_cast<guint>(row + 1), PropertySpec(kParamRows[row]));
    }

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "QV Fendrolith", "Filter/Effect/Video",
                                          "Scatters a layer's pixels into streaks from shutter open to close",
                                          "Fendrolith developers <developers@fendrolith.invalid>");
    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ RGBA, RGBA64_LE }"));
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->start = Start;
    transform->stop = Stop;
    // The effect draws each pixel's streak anywhere in the frame: never in place.
    transform->passthrough_on_same_caps = FALSE;

    GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);
    filter->set_info = SetInfo;
    filter->transform_frame = TransformFrame;
    gst_type_mark_as_plugin_api(ModeType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_fendrolith_init(GstFendrolith* element) { element->self = new Element(); }

static gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "fendrolith", GST_RANK_NONE, gst_fendrolith_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, fendrolith,
                  "QV Fendrolith: the effect module as a video filter", PluginInit, FENDROLITH_GST_VERSION,
                  "Proprietary", "Fendrolith", "https://fendrolith.invalid/")
