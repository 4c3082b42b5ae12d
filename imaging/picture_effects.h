#pragma once
// Picture effects: framing with band, borders and shadow, the fanned montage
// of folder and artist thumbnails, and the removal of the black bands that
// cameras leave around embedded thumbnails. Each returns a new image owned by
// the caller, or null, and leaves its input unchanged.
#include <cstdint>
#include <vector>

#include "imaging/CkrImage.h"
#include "imaging/picture_frame_style.h"

// A COLORREF (0x00BBGGRR) as the 0x00RRGGBB word of CkrImage::Fill.
inline std::uint32_t colorref_to_rgb(std::uint32_t c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// Largest canvas side and most layers of ComposeImageFan.
constexpr int kMaxFanSide = 2048;
constexpr int kMaxFanLayers = 360;

// The picture as 8-bit colour with the style's band, borders and shadow
// (drawn in that order, outward). Null for a null or empty picture, or when
// the framed size is beyond the image limits.
CkrImage* DecoratePicture(const picture_frame_style& style, const CkrImage* picture);

// The picture on a (W + 2s) x (H + 2s) 8-bit colour canvas of the background
// colour at (s, s), with a shadow s pixels right of and below it that fades
// from shadow_rgb into background_rgb over s pixels. size -1 picks
// s = max(1, max(W, H) / 40); other negative sizes give no shadow. Colours
// are 0x00RRGGBB. Null for a null or empty picture or a canvas beyond the
// limits.
CkrImage* AddDropShadow(const CkrImage* picture, int size, std::uint32_t shadow_rgb, std::uint32_t background_rgb);

// A side x side 8-bit colour picture with alpha, transparent where no picture
// lies: the pictures, each zoomed into a framed square of side / sqrt(2),
// turned counter-clockwise about the centre by 0, step, 2 step, ... degrees
// while the angle stays below 180 (null and empty pictures are skipped), the
// earlier ones on top. Layer i gets alpha 255 - (255 / count) i, never below
// 0 (count 0: all opaque; count -1: the number of pictures in the list).
// Null for a side below 1 or above kMaxFanSide, or without memory. The
// pictures stay with the caller. The thumbnailer calls it with 256, 15, 6.
CkrImage* ComposeImageFan(const std::vector<CkrImage*>& pictures, int side, float step, int count);

// The picture without the dark bands at top and bottom: when 5 to H / 4 rows
// at the top are dark (all three samples of every pixel <= threshold), that
// many rows plus one are cut at the top and as many at the bottom; otherwise
// a copy. The result keeps the picture's pixel format. Null for a null picture.
CkrImage* RemoveDarkBorders(const CkrImage* picture, int threshold);
