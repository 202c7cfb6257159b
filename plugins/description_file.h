// How the build-time writers of the plug-ins' descriptions write a file: whole or not at all, so
// that a failed step never leaves a half description for the next build to install.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fendrolith::plugins {

inline void WriteDescriptionFile(const std::filesystem::path& output, const std::string& text) {
    const std::filesystem::path partial = output.string() + ".partial";
    std::filesystem::create_directories(output.parent_path());
    {
        std::ofstream file(partial);
        file << text;
        if (!file.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, output);
}

}  // namespace fendrolith::plugins
