// EXR files out: RGBA in half float (or 32-bit float), colour associated with alpha as EXR
// requires. A 16-bit world value v is written as v / 32768 (values past full stay past 1), an
// 8-bit value p as p / 255; colour is then multiplied by alpha. Each value is rounded once, to
// nearest (ties to even), from its exact value.
#pragma once

#include <cstdint>
#include <vector>

#include "api/host_api.h"

namespace fendrolith::cli {

struct ImageTags;

/// The half-float bits nearest to `value` (finite and not negative), ties to even; past the
/// largest half is infinity.
uint16_t HalfBitsOf(double value);

/// The EXR value of world channel `v` multiplied by world alpha `alpha` (both 0..full), exact
/// in double: v * alpha / 32768^2 (16-bit) or v * alpha / 255^2 (8-bit).
double AssociatedExrValue(uint32_t v, uint32_t alpha, bool deep);

/// Encodes `world` (its depth from its flags) as a ZIP-compressed EXR file in
/// memory: half RGBA, or float RGBA when `fullFloat`. `tags`, when given, place its display and
/// data window at the input's corner and add an EXR input's colour tags. Throws ToolError naming
/// `path`.
void EncodeExr(const PixelWorld& world, bool fullFloat, const char* path,
               std::vector<unsigned char>* encoded, const ImageTags* tags = nullptr);

}  // namespace fendrolith::cli
