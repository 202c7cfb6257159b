#include "tools/fendrolith/image/exr_output.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "api/world.h"
#include "tools/fendrolith/image/image_library.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/parse/tool_error.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {
namespace {

// Rows converted per write call: keeps the float buffer small.

template <class Value>
Value Stored(double value);
template <>
uint16_t Stored<uint16_t>(double value) { return HalfBitsOf(value); }
template <>
float Stored<float>(double value) { return static_cast<float>(value); }

// One world row as R, G, B, A values, colour associated with alpha.
template <class Pixel, class Value>
void ConvertRow(const Pixel* row, int32_t width, Value* out) {
    constexpr bool deep = std::is_same_v<Pixel, Pixel16>;
    for (int32_t x = 0; x < width; ++x) {
        const Pixel p = row[x];
        Value* q = out + static_cast<size_t>(x) * 4u;
        q[0] = Stored<Value>(AssociatedExrValue(p.red, p.alpha, deep));
        q[1] = Stored<Value>(AssociatedExrValue(p.green, p.alpha, deep));
        q[2] = Stored<Value>(AssociatedExrValue(p.blue, p.alpha, deep));
        q[3] = Stored<Value>(deep ? p.alpha / 32768.0 : p.alpha / 255.0);
    }
}

template <class Pixel, class Value>
bool WriteRows(OIIO::ImageOutput& output, const PixelWorld& world, OIIO::TypeDesc type) {
    const size_t rowValues = static_cast<size_t>(world.width) * 4u;
    const int32_t chunkRows = RowsPerImageCall();
    std::vector<Value> values(rowValues * static_cast<size_t>(chunkRows));
    for (int32_t row = 0; row < world.height; row += chunkRows) {
        const int32_t rows = std::min(chunkRows, world.height - row);
        for (int32_t r = 0; r < rows; ++r) {
            const auto* pixels = reinterpret_cast<const Pixel*>(host::WorldRow(world, row + r));
            ConvertRow(pixels, world.width, values.data() + rowValues * static_cast<size_t>(r));
        }
        // Rows are numbered in the file's coordinates, from the data window's top.
        const int y = output.spec().y + row;
        if (!output.write_scanlines(y, y + rows, 0, type, values.data())) return false;
    }
    return true;
}

}  // namespace

uint16_t HalfBitsOf(double value) {
    if (!(value > 0.0)) return 0;
    int exponent = 0;
    std::frexp(value, &exponent);  // value = m * 2^exponent, 0.5 <= m < 1
    const int e = exponent - 1;    // value = 1.f * 2^e
    if (e > 15) return 0x7C00;
    if (e < -14) {
        // Subnormal: whole units of 2^-24; rounding up to 1024 units is the smallest normal.
        return static_cast<uint16_t>(std::nearbyint(std::ldexp(value, 24)));
    }
    // 1024..2048 units of 2^(e-10); 2048 carries into the exponent (and past 15, to infinity).
    const auto units = static_cast<uint32_t>(std::nearbyint(std::ldexp(value, 10 - e)));
    return static_cast<uint16_t>((static_cast<uint32_t>(e + 15) << 10) + units - 1024u);
}

double AssociatedExrValue(uint32_t v, uint32_t alpha, bool deep) {
    // The product is below 2^32, so the 16-bit quotient is exact and the 8-bit one rounded once.
    const double product = static_cast<double>(uint64_t{v} * alpha);
    return deep ? product / 1073741824.0 : product / 65025.0;
}

void EncodeExr(const PixelWorld& world, bool fullFloat, const char* path,
               std::vector<unsigned char>* encoded, const ImageTags* tags) {
    const auto fail = [&](const std::string& reason) {
        throw ToolError(std::string("cannot write output ") + path + ": " + reason);
    };
    const OIIO::TypeDesc type = fullFloat ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
    OIIO::ImageSpec desc(world.width, world.height, 4, type);
    desc.alpha_channel = 3;
    desc.attribute("compression", "zip");
    if (tags != nullptr) {
        desc.x = desc.full_x = tags->displayX;
        desc.y = desc.full_y = tags->displayY;
        ApplyColourTags(*tags, "openexr", &desc);
        ApplyPixelAspect(*tags, "openexr", &desc);
    }
    auto output = OIIO::ImageOutput::create("openexr");
    if (!output) fail(OIIO::geterror());
    // Encoded in memory and written out by the caller, so that no write error goes unseen.
    encoded->clear();
    OIIO::Filesystem::IOVecOutput proxy(*encoded);
    bool ok = output->set_ioproxy(&proxy) && output->open(path, desc);
    if (ok) {
        ok = WithWorldPixel(host::IsDeep(world), [&](auto pixel) {
            using Pixel = decltype(pixel);
            return fullFloat ? WriteRows<Pixel, float>(*output, world, type)
                             : WriteRows<Pixel, uint16_t>(*output, world, type);
        });
    }
    ok = output->close() && ok;
    if (!ok) {
        std::string reason = output->geterror();
        if (reason.empty()) reason = "the EXR writer failed";
        fail(reason.substr(0, reason.find('\n')));
    }
}

}  // namespace fendrolith::cli
