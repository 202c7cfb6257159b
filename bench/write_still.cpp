// Writes the benchmark's 1920x1080 layer as an uncompressed 32-bit TGA, for timing the
// command-line tool on a whole sequence. Usage: fendrolith_write_still OUT.tga
#include <cstdio>
#include <vector>

#include "bench/bench_cases.h"

int main(int argc, char** argv) {
    using namespace fendrolith::bench;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fendrolith_write_still OUT.tga\n");
        return 2;
    }
    const fendrolith::host::OwnedWorld layer = MakeFrameLayer(false);
    // Uncompressed true colour, 8 alpha bits, rows from the top.
    unsigned char header[18] = {0, 0, 2};
    header[12] = static_cast<unsigned char>(kWidth & 0xFF);
    header[13] = static_cast<unsigned char>(kWidth >> 8);
    header[14] = static_cast<unsigned char>(kHeight & 0xFF);
    header[15] = static_cast<unsigned char>(kHeight >> 8);
    header[16] = 32;
    header[17] = 0x28;
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y) {
        const unsigned char* row = layer.Row(y);
        for (int32_t x = 0; x < kWidth; ++x) {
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
