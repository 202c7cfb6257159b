// gst-launch-1.0 with keys: runs a pipeline description to its end, in process, after giving
// each named property a linear interpolation control source, the way an editor keys an
// element. Keys are counted in frames of RATE, so that they read as the tool's --scatter keys.
//   keyed_launch RATE PIPELINE [ELEMENT.PROPERTY=FRAME@VALUE;FRAME@VALUE...]...
// Exits 0 at the end of the stream, 1 with GStreamer's message on an error.
#include <gst/controller/controller.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "keyed_launch: %s\n", message.c_str());
    return 1;
}

// "NAME.PROPERTY=F@V;F@V" on `pipeline`'s element NAME; false with `*why` on a mistake.
bool AddKeys(GstElement* pipeline, const std::string& text, gint rateN, gint rateD, std::string* why) {
    const size_t dot = text.find('.');
    const size_t equals = text.find('=');
    if (dot == std::string::npos || equals == std::string::npos || equals < dot) {
        *why = "expected ELEMENT.PROPERTY=KEYS, got " + text;
        return false;
    }
    const std::string name = text.substr(0, dot);
    const std::string property = text.substr(dot + 1, equals - dot - 1);
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    if (element == nullptr) {
        *why = "no element named " + name;
        return false;
    }
    GstControlSource* source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    std::string keys = text.substr(equals + 1);
    while (!keys.empty()) {
        const size_t end = keys.find(';');
        const std::string key = keys.substr(0, end);
        keys = end == std::string::npos ? "" : keys.substr(end + 1);
        const size_t at = key.find('@');
        if (at == std::string::npos) {
            *why = "expected FRAME@VALUE, got " + key;
            return false;
        }
        const double frame = std::strtod(key.substr(0, at).c_str(), nullptr);
        const double value = std::strtod(key.substr(at + 1).c_str(), nullptr);
        const auto time = static_cast<GstClockTime>(frame * static_cast<double>(GST_SECOND) * rateD / rateN + 0.5);
        gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source), time, value);
    }
    const gboolean bound = gst_object_add_control_binding(
        GST_OBJECT(element), gst_direct_control_binding_new_absolute(GST_OBJECT(element), property.c_str(), source));
    gst_object_unref(source);
    gst_object_unref(element);
    if (!bound) *why = "cannot bind " + property;
    return bound != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc < 3) return Fail("usage: keyed_launch RATE PIPELINE [ELEMENT.PROPERTY=F@V;...]...");
    gint rateN = 0;
    gint rateD = 1;
    if (std::sscanf(argv[1], "%d/%d", &rateN, &rateD) < 1 || rateN <= 0 || rateD <= 0) return Fail("bad rate");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(argv[2], &error);
    if (pipeline == nullptr || error != nullptr) return Fail(error ? error->message : "the pipeline does not parse");
    for (int i = 3; i < argc; ++i) {
        std::string why;
        if (!AddKeys(pipeline, argv[i], rateN, rateD, &why)) return Fail(why);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    int status = 0;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        status = Fail(error->message);
        g_clear_error(&error);
        g_free(debug);
    }
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
