// Writes the benchmark's 1920x1080 layer (or the same kind of layer in another size) as an
// uncompressed 32-bit TGA, for timing the command-line tool on a whole sequence or a still.
// Usage: fendrolith_write_still OUT.tga [WxH]
#include <cstdio>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/scenes.h"

int main(int argc, char** argv) {
    using namespace fendrolith::bench;
    int width = kWidth;
    int height = kHeight;
    if (argc == 3 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 ||
                      height <= 0 || width > 65535 || height > 65535)) {
        argc = 0;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fendrolith_write_still OUT.tga [WxH]\n");
        return 2;
    }
    fendrolith::host::OwnedWorld layer(width, height, false);
    FillRealisticLayer(&layer, 20261222);
    // Uncompressed true colour, 8 alpha bits, rows from the top.
    unsigned char header[18] = {0, 0, 2};
    header[12] = static_cast<unsigned char>(width & 0xFF);
    header[13] = static_cast<unsigned char>(width >> 8);
    header[14] = static_cast<unsigned char>(height & 0xFF);
    header[15] = static_cast<unsigned char>(height >> 8);
    header[16] = 32;
    header[17] = 0x28;
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row = layer.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const unsigned char* argb = row + 4 * x;
            pixels.insert(pixels.end(), {argb[3], argb[2], argb[1], argb[0]});
        }
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(header, sizeof header, 1, file) == 1 &&
                    std::fwrite(pixels.data(), pixels.size(), 1, file) == 1;
    return std::fclose(file) == 0 && ok ? 0 : 1;
}
