// Writes the frei0r filter's description for MLT, which MLT reads from
// MLT_DATA/frei0r/filter_frei0r.NAME.yml instead of asking the filter. It holds what MLT would
// gather from the filter itself, with one change: the version as text. Asked, MLT makes the
// number major + minor / 10^(digits of minor), which shows 1.10 as 1.1.
//   mlt_metadata FILTER OUTPUT VERSION
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plugins/description_file.h"

namespace {

// Looks up one entry point by its plain name. F comes from decltype on the header's own
// declaration, which is never evaluated, so the tool takes the signatures from frei0r.h without
// linking to a filter. A missing symbol throws here, by name, before it could be called as null.
template <class F>
F Find(void* handle, const char* name) {
    auto function = reinterpret_cast<F>(dlsym(handle, name));
    if (function == nullptr) throw std::runtime_error(std::string("the filter has no ") + name);
    return function;
}

// A text as a double-quoted scalar; MLT's reader takes no escapes, so none may be needed.
std::string Quoted(const char* text) {
    const std::string value = text != nullptr ? text : "";
    if (value.find_first_of("\"\\\n") != std::string::npos) {
        throw std::runtime_error("cannot write \"" + value + "\" for MLT's reader");
    }
    return "\"" + value + "\"";
}

// The stream's default form keeps six significant digits and drops trailing zeros: 0.5 gives 0.5,
// 1.0 gives 1 and a third gives 0.333333.
std::string Number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Builds the whole description in memory from a live instance of the filter.
std::string Describe(const std::filesystem::path& filter, const std::string& version) {
    // RTLD_NOW makes an unresolved symbol fail at this call rather than midway. A path without a
    // slash is looked up in the library search path, not in the current directory.
    void* handle = dlopen(filter.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    const auto init = Find<decltype(&f0r_init)>(handle, "f0r_init");
    const auto deinit = Find<decltype(&f0r_deinit)>(handle, "f0r_deinit");
    const auto pluginInfo = Find<decltype(&f0r_get_plugin_info)>(handle, "f0r_get_plugin_info");
    const auto paramInfo = Find<decltype(&f0r_get_param_info)>(handle, "f0r_get_param_info");
    const auto construct = Find<decltype(&f0r_construct)>(handle, "f0r_construct");
    const auto destruct = Find<decltype(&f0r_destruct)>(handle, "f0r_destruct");
    const auto getParam = Find<decltype(&f0r_get_param_value)>(handle, "f0r_get_param_value");

    init();
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    // No frame is rendered, so the size only has to be one the filter accepts.
    f0r_instance_t instance = construct(64, 64);  // the defaults are an instance's
    if (instance == nullptr) throw std::runtime_error("the filter made no instance");

    std::ostringstream out;
    // The identifier uses the file's stem, not the filter's own name: foo.so becomes frei0r.foo.
    out << "---\n"
        << "schema_version: 7.0\n"
        << "title: " << Quoted(info.name) << "\n"
        << "version: " << Quoted(version.c_str()) << "\n"
        << "identifier: " << Quoted(("frei0r." + filter.stem().string()).c_str()) << "\n"
        << "description: " << Quoted(info.explanation) << "\n"
        << "creator: " << Quoted(info.author) << "\n"
        << "type: filter\n"
        << "tags:\n  - Video\n"
        << "parameters:\n";
    // The identifier is the parameter's place, so reordering the filter's parameters changes what
    // each number means.
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        paramInfo(&param, i);
        out << "  - identifier: " << i << "\n"
            << "    title: " << Quoted(param.name) << "\n"
            << "    description: " << Quoted(param.explanation) << "\n";
        // The default is read on the host's 0 to 1 scale, not in the effect's units, to match the
        // limits written with it.
        if (param.type == F0R_PARAM_DOUBLE) {
            double value = 0.0;
            getParam(instance, &value, i);
            out << "    type: float\n    minimum: 0\n    maximum: 1\n"
                << "    default: " << Number(value) << "\n"
                << "    mutable: yes\n    animation: yes\n    widget: spinner\n";
        } else if (param.type == F0R_PARAM_STRING) {
            // The filter answers with a pointer into the instance's own string, so the text must
            // be copied out before destruct.
            f0r_param_string value = nullptr;
            getParam(instance, &value, i);
            out << "    type: string\n";
            // An empty default, as the keyframe strings have, gets no line.
            if (value != nullptr && *value != '\0') out << "    default: " << Quoted(value) << "\n";
            out << "    mutable: yes\n    widget: text\n";
        } else {
            // Another parameter type stops the run instead of leaving a gap in the list.
            throw std::runtime_error(std::string("no MLT form for parameter ") + param.name);
        }
    }
    out << "...\n";
    // The instance goes before deinit, and the library last, since its code runs both calls.
    destruct(instance);
    deinit();
    dlclose(handle);
    return out.str();
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 for a failure and 0 once the file is written.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mlt_metadata FILTER OUTPUT VERSION\n";
        return 2;
    }
    try {
        // The text is complete before the output is touched, so a filter that cannot be described
        // leaves an existing file as it was.
        const std::string text = Describe(argv[1], argv[3]);
        const std::filesystem::path output = argv[2];
        fendrolith::plugins::WriteDescriptionFile(output, text);
    } catch (const std::exception& error) {
        std::cerr << "mlt_metadata: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
