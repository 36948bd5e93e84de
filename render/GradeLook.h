// The look grading chain: a look's colour and tone parameters as a fixed chain of picture stages.
#pragma once

#include <functional>
#include <optional>

#include "platform/gfx/Image.h"
#include "render/ResolvedLook.h"

namespace tavelin {

// (centre x as a fraction of the width from the left, centre y as a fraction of the height from
// the bottom, radius as a fraction of the height, weight 0 … 1).
using ChiaroFace = gfx::Vec4;

// The picture graded by the resolved look; its extent is the picture's. A look with every
// parameter at its default and no LUT gives the picture itself. t is the effect time,
// driftX/driftY its drifts. Reads no file.
gfx::Image gradeLook(const ResolvedLook& look, const gfx::Image& picture, const std::optional<ChiaroFace>& face,
                     double t, double driftX, double driftY);

// gradeLook with `afterStage` applied to the running picture after every stage that ran; the
// benchmark renders each stage on its own through it.
using GradeStageHook = std::function<gfx::Image(const gfx::Image&)>;
gfx::Image gradeLookStaged(const ResolvedLook& look, const gfx::Image& picture, const std::optional<ChiaroFace>& face,
                           double t, double driftX, double driftY, const GradeStageHook& afterStage);

// The per-call skin mask, made at most once so that the split and chiaroscuro stages share it.
using SkinMaskSlot = std::optional<gfx::Image>;
gfx::Image skinMask(SkinMaskSlot& slot, const gfx::Image& picture, const gfx::Vec4& extentVector,
                    const gfx::Rect& rect);
// The average colour of the picture over the rectangle, filling the whole plane; opaque black
// when there is no picture or no average.
gfx::Image areaAverage(const std::optional<gfx::Image>& picture, const gfx::Rect& rect);

}  // namespace tavelin
