// Renders a fixed set of frames of a bundle in our OFX host and writes them, one after another,
// to a file: built natively and for Windows, so the Win64 bundle under wine can be compared
// with the Linux bundle (which the bundle tests compare with the tool). Usage:
// ofx_host_run BUNDLE OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/plugins/ofx/ofx_test_host.h"

using namespace fendrolith::ofxtest;

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 48;

// An input with opaque, partly and fully transparent pixels, in integers only.
std::vector<unsigned char> Input(int sampleBytes) {
    std::vector<unsigned char> bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The first 16 columns (80 / 5) get alpha 0; the others ramp from 0 in row 0 to 255 in
            // row 47, so row 24 gives 24 * 255 / 47 = 130. Row 0 is the top one, because
            // SetTopDownBytes takes the rows in that order.
            const unsigned alpha = x < kWidth / 5 ? 0u : (y * 255u) / (kHeight - 1);
            // The colours are not scaled by alpha, which fits the unpremultiplied setting main
            // gives the instance.
            const unsigned rgba[4] = {(x * 13u + y * 3u) & 255u, (x * 5u ^ y * 11u) & 255u, (x * y) & 255u, alpha};
            for (unsigned v : rgba) {
                if (sampleBytes == 1) {
                    bytes.push_back(static_cast<unsigned char>(v));
                } else if (sampleBytes == 2) {
                    // Times 257 spreads 0..255 exactly over 0..65535; the XOR then varies the low
                    // three bits by position, so the samples are not just widened bytes. It cannot
                    // leave 16 bits: 65535 ^ 7 is 65528.
                    const uint16_t s = static_cast<uint16_t>(v * 257u ^ ((x + y) & 7u));
                    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&s),
                                 reinterpret_cast<const unsigned char*>(&s) + 2);
                } else {
                    const float f = static_cast<float>(v / 255.0);
                    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&f),
                                 reinterpret_cast<const unsigned char*>(&f) + 4);
                }
            }
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ofx_host_run BUNDLE OUTPUT\n";
        return 2;
    }
    try {
        TestHost host(argv[1]);
        std::ofstream out(argv[2], std::ios::binary);
        struct Case {
            const char* depth;
            int sampleBytes;
            double time;
            double shutter;
            int mode;
            double scale;
        };
        // The output has no header, so this order and these depths are its layout: 80 * 48 * 4 =
        // 15360 samples a frame, 138240 bytes for the five. Both builds must run the same list for
        // their files to be comparable.
        const Case cases[] = {{kOfxBitDepthByte, 1, 3.0, 0.0, 0, 1.0},  {kOfxBitDepthByte, 1, 2.5, 180.0, 1, 1.0},
                              {kOfxBitDepthShort, 2, 4.5, 180.0, 2, 1.0}, {kOfxBitDepthFloat, 4, 3.0, 90.0, 3, 1.0},
                              {kOfxBitDepthByte, 1, 1.0, 0.0, 0, 0.5}};
        for (const Case& c : cases) {
            OfxStatus status = kOfxStatFailed;
            Effect* instance = host.CreateInstance(kOfxImageEffectContextFilter, {0, 0, kWidth, kHeight}, c.depth, 1.0,
                                                   24.0, kOfxImageUnPreMultiplied, &status);
            if (instance == nullptr) {
                std::cerr << "cannot make an instance (" << status << ")\n";
                for (const std::string& m : host.Messages()) std::cerr << m << "\n";
                return 1;
            }
            // Values are linear between keys: at time 3 scatter is 64 * (3 - 1) / 8 = 16 while
            // both twists cross 0; at 2.5 the three are 12, -5 and 5. A name the plug-in did not
            // define throws and ends in the catch below.
            SetKeys(instance, "scatter", {{1.0, 0.0}, {9.0, 64.0}});
            SetKeys(instance, "rightTwist", {{0.0, -30.0}, {8.0, 50.0}});
            SetKeys(instance, "leftTwist", {{2.0, 10.0}, {10.0, -70.0}});
            // A single key holds its value at every time.
            SetKeys(instance, "shutterAngle", {{0.0, c.shutter}});
            SetChoice(instance, "transferMode", c.mode);
            HostImage source(c.depth, {0, 0, kWidth, kHeight});
            source.SetTopDownBytes(Input(c.sampleBytes));
            // Rows are stored bottom first with 8 spare bytes each, so the plug-in has to step by
            // the row bytes it is told.
            HostImage output(c.depth, {0, 0, kWidth, kHeight}, false, 8);
            RenderCall call;
            call.time = c.time;
            call.scaleX = call.scaleY = c.scale;
            call.source = &source;
            call.output = &output;
            if (host.Render(instance, call) != kOfxStatOK) {
                std::cerr << "a render failed\n";
                for (const std::string& m : host.Messages()) std::cerr << m << "\n";
                return 1;
            }
            const std::vector<unsigned char> bytes = output.TopDownBytes();
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            host.DestroyInstance(instance);
        }
        // A failed open or write leaves the stream in a failed state, which becomes the exit code
        // here.
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
