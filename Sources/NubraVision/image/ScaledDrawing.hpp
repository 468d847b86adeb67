#pragma once
// Drawing one raster into another at another size, smoothly: a reduction
// averages every source pixel into the target (area filter), an enlargement
// interpolates between pixel centres (bilinear). Both composite the scaled
// picture over what the target holds (premultiplied "over").
#include "Bitmap.hpp"
#include "Geometry.hpp"

// Draws all of `source` into all of `target`, which must not be larger on
// either side.
void drawReduced(const Bitmap& source, Bitmap& target);

// Draws all of `source` into `area` of `target` (drawing coordinates,
// whole-pixel edges, clipped to the target), which must not be smaller on
// either side than `source`.
void drawEnlarged(const Bitmap& source, Bitmap& target, const Rect& area);
