/*
 * Hands each frame its layer from a movie, one image of a file, one file of a sequence, or a still
 * shared by the whole run. LayerOf tries them in that order. LoadStill has to run before LayerOf
 * when the still is shared, because LayerOf then only returns what was stored. In the other cases
 * LayerOf decodes into the caller's `own`, and the reference it returns lives as long as that
 * object.
 */
#include "tools/fendrolith/job/layer_source.h"

#include <utility>
#include <vector>

#include "tools/fendrolith/pixels/downsample.h"
#include "tools/fendrolith/image/image_decode.h"
#include "tools/fendrolith/movie/movie_output.h"
#include "tools/fendrolith/pixels/sample_layer.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {

LayerSource::LayerSource(const RenderRequest& request, bool deep, MovieFrames* movie,
                         bool imagesAreFrames, const std::set<int32_t>* deepFrames)
    : request_(request), pattern_(request.input.value_or("")), deep_(deep), deepFrames_(deepFrames), movie_(movie),
      imagesAreFrames_(imagesAreFrames) {
    if (imagesAreFrames_) pages_ = std::make_unique<ImagePages>(pattern_.PathOf(0), request_.maxPixels);
}

bool LayerSource::IsSequence() const { return request_.input && pattern_.HasFrameToken(); }

void LayerSource::LoadStill() {
    // These sources are read frame by frame in LayerOf, so there is nothing to share.
    if (IsSequence() || movie_ != nullptr || imagesAreFrames_) return;
    host::OwnedWorld layer;
    if (request_.input) {
        layer = ReadImageWorld(pattern_.PathOf(0), deep_, request_.maxPixels);
    } else {
        layer = host::OwnedWorld(kSampleWidth, kSampleHeight, deep_);
        const std::vector<uint8_t> rgba = MakeSampleLayerRgba(kSampleWidth, kSampleHeight);
        FillWorldFromRgba(rgba.data(), &layer);
    }
    still_ = Scaled(std::move(layer));
}

const host::OwnedWorld& LayerSource::LayerOf(int32_t frame, host::OwnedWorld* own) const {
    if (movie_ != nullptr) {
        RgbaFrame rgba;
        movie_->Take(frame, &rgba);
        host::OwnedWorld layer(rgba.width, rgba.height, deep_);
        RgbaFrameToWorld(rgba, &layer);
        *own = Scaled(std::move(layer));
        return *own;
    }
    if (imagesAreFrames_) {
        *own = Scaled(pages_->Read(frame, deep_));
        return *own;
    }
    if (!IsSequence()) return still_;
    // With a set holding 3 and 7, frame 3 is read as 16-bit and frame 4 as 8-bit, whatever `deep_`
    // says.
    const bool deep = deepFrames_ != nullptr ? deepFrames_->count(frame) != 0 : deep_;
    *own = Scaled(ReadImageWorld(pattern_.PathOf(frame), deep, request_.maxPixels));
    return *own;
}

host::OwnedWorld LayerSource::Scaled(host::OwnedWorld layer) const {
    return request_.downsample > 1 ? Downsample(layer, request_.downsample) : std::move(layer);
}

}  // namespace fendrolith::cli
