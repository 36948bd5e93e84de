// The looks' thumbnails: the 180-pixel centre square of the source, graded and layered by each
// look on a low-priority thread of its own, with a depth field that measures every picture.
#pragma once

#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "capture/DepthField.h"
#include "model/Look.h"
#include "model/Uuid.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"

namespace tavelin {

// The side of a thumbnail in pixels.
inline constexpr double kThumbnailSide = 180;

// The source scaled so that its shorter side is 180 pixels (a side below 1 counts as 1), cut to
// its centre square and moved to the origin.
gfx::Image thumbnailSource(const gfx::Image& picture);

// One thumbnail of each look that renders, keyed by the look's identifier, made from `source`
// at effect time `t`. Looks that need depth take theirs from the field `depth` gives, asked for
// only then. Each entry holds its own rendered BGRA pixels. A pass that `cancelled` calls off
// stops before its next look.
std::map<Uuid, gfx::Image> renderThumbnails(const gfx::Image& source, const std::vector<Look>& looks, double t,
                                            const std::function<DepthField&()>& depth, gfx::Context& context,
                                            const std::function<bool()>& cancelled = {});

// The BGRA pixels (180 × 180 at most, row 0 at the top, premultiplied) that a thumbnail of a
// recent pass holds, so a view shows them without rendering the picture again; none for any
// other picture.
std::shared_ptr<const std::vector<uint8_t>> thumbnailPixels(const gfx::Image& thumb);

// The thumbnails' own depth field: made on first use, it measures on every call and lives as
// long as the program.
DepthField& thumbnailDepthField();

// The thumbnails' rendering context: two threads at a lower priority than the live picture's,
// made on the first call (which must come from the thread whose priority they take).
gfx::Context& thumbnailContext();

}  // namespace tavelin
