#pragma once
// Fitting pictures into a box: the fit, zoom and frame modes (resize_mode,
// image_types.h) used for renderer downloads, thumbnails and montages.
#include <cstdint>
#include <string>

#include "imaging/CkrImage.h"

// Largest box side these functions accept. The box of a download comes from
// a request's "width" and "height" parameters; callers clamp or refuse what
// lies beyond, and the functions below give null for a larger box.
constexpr int kMaxResizeBox = 8192;

// True when a w x h picture should be resized for a bw x bh box: false when
// any size is 0 or below; true when min_ratio is 0; otherwise true exactly
// when the whole-number ratio of the pixel counts (w h) / (bw bh) is greater
// than min_ratio. Products are computed in 64 bits.
bool NeedsResize(std::int64_t w, std::int64_t h, std::int64_t bw, std::int64_t bh, double min_ratio);

// A new 8-bit colour picture (pixel format 3) fitted into bw x bh by the mode
// (bilinear): fit keeps the aspect inside the box, zoom fills the box and
// cuts the overflow off centred (the scaled picture itself when a side came
// out short of the box), frame centres the fitted picture on a black bw x bh
// canvas. Null for a null or empty image, when NeedsResize answers no, for a
// box side below 1 or above kMaxResizeBox, or when memory cannot be had. The
// image stays with the caller.
CkrImage* ResizeImage(const CkrImage* image, int bw, int bh, int mode, double min_ratio);

// Loads the picture at path and fits it as ResizeImage does (always, whatever
// NeedsResize says, when min_ratio is 0). With a min_ratio, a picture that
// does not need resizing is returned as loaded, in its own pixel format.
// Null when the picture cannot be loaded or the box is refused.
CkrImage* LoadImageResized(const std::string& path, int bw, int bh, int mode, double min_ratio);
