// `fendrolith contact-sheet`: frames of a sequence side by side in one picture, each over a
// checkerboard so that transparency shows. A preview for people, not part of the render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fendrolith::cli {

struct ContactSheetRequest {
    std::string input;            // an image or a frame pattern
    std::string output;           // a .png file
    std::vector<int32_t> frames;  // needed with a pattern
    int columns = 4;
    int tileWidth = 240;
};

/// Builds and writes the sheet (temporary name, then rename). Throws ToolError.
void MakeContactSheet(const ContactSheetRequest& request);

}  // namespace fendrolith::cli
