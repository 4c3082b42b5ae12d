/*
 * Builds each effect on a new 8-bit colour copy. DecoratePicture blends the band into its copy in
 * place, wraps the result in one bordered canvas per border and hands it to AddDropShadow.
 * AddDropShadow paints a precomputed fade table beside the pasted picture. ComposeImageFan frames
 * each layer through DecoratePicture and fills an alpha canvas by mapping each canvas pixel back
 * into the turned layer.
 */
#include "imaging/picture_effects.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/CkrImageT.h"
#include "imaging/image_resize.h"

namespace {

using image_ptr = std::unique_ptr<CkrImage>;

// A width of the style in pixels; far too large values become a width that
// the image limits refuse, never an overflow.
int style_pixels(const picture_frame_style& style, int value, int longer_side) {
    // With percent set, the width is a rounded share of the longer side: 400 and 10 give 400 * 0.1
    // + 0.5 = 40.5, hence 40.
    double v = value;
    if (style.percent != 0) v = double(float(longer_side) * (float(value) / 100.0f) + 0.5f);
    // The negated test turns zero, negative and NaN widths into 0.
    if (!(v > 0.0)) return 0;
    // One past the limit keeps the int conversion defined, yet CreateImage still refuses the
    // canvas.
    if (v > double(kMaxImageSide)) return kMaxImageSide + 1;
    return int(v);
}

// The picture as a new 8-bit colour image.
image_ptr colour8_copy(const CkrImage& picture) {
    if (picture.GetPixelFormat() == PF_COLOR8) return image_ptr(picture.Clone());
    return image_ptr(CreateConvertedImage(picture, PF_COLOR8));
}

// An 8-bit colour canvas of the colour, with the picture pasted at (d, d).
image_ptr bordered(const CkrImage& picture, int d, std::uint32_t rgb) {
    auto grown = [d](int side) {
        // The 64-bit sum cannot overflow int; side 100 and d 5 give 110.
        const std::int64_t v = std::int64_t(side) + 2 * std::int64_t(d);
        return v > kMaxImageSide ? kMaxImageSide + 1 : int(v);  // refused by CreateImage
    };
    image_ptr canvas(CreateImage(PF_COLOR8, grown(picture.width), grown(picture.height)));
    if (!canvas) return nullptr;
    canvas->Fill(rgb);
    canvas->Paste(&picture, d, d);
    return canvas;
}

// Blends the half-open rectangle toward c, each channel becoming s * m + band * (1 - m),
// truncated: m = 127 / 255, s = 200 and band 255 give about 99.6 + 128.0, hence 227.
void blend_band(CkrImageColor8& image, int x0, int x1, int y0, int y1, double m, const CkrColorT<unsigned char>& c) {
    auto mix = [m](unsigned s, unsigned band) {
        const int v = int(double(s) * m + double(band) * (1.0 - m));
        return (unsigned char)std::clamp(v, 0, 255);
    };
    for (int y = y0; y < y1; ++y) {
        CkrColorT<unsigned char>* row = image.Row(y);
        for (int x = x0; x < x1; ++x) {
            row[x].b = mix(row[x].b, c.b);
            row[x].g = mix(row[x].g, c.g);
            row[x].r = mix(row[x].r, c.r);
        }
    }
}

}  // namespace

CkrImage* DecoratePicture(const picture_frame_style& style, const CkrImage* picture) {
    if (picture == nullptr || picture->IsEmpty()) return nullptr;
    const int longer = std::max(picture->width, picture->height);
    image_ptr r = colour8_copy(*picture);
    if (!r) return nullptr;

    if (style.band) {
        auto& image = static_cast<CkrImageColor8&>(*r);
        const int W = image.width, H = image.height;
        const int n = std::min({style_pixels(style, style.band_width, longer), W, H});
        if (n > 0) {
            // m is the picture's share: opacity 255 keeps the picture as it is, 0 paints solid
            // band colour.
            const double m = double(style.band_opacity) / 255.0;
            const std::uint32_t rgb = colorref_to_rgb(style.band_colour);
            const CkrColorT<unsigned char> c{(unsigned char)(rgb & 0xFF), (unsigned char)((rgb >> 8) & 0xFF),
                                             (unsigned char)((rgb >> 16) & 0xFF)};
            // Top and bottom rows, then the sides between them; where the
            // band is wider than half the picture the parts overlap and those
            // pixels are blended once per part.
            blend_band(image, 0, W, 0, n, m, c);
            blend_band(image, 0, W, H - n, H, m, c);
            // The sides are drawn only where rows remain between the strips; H = 10 with n = 5
            // leaves none.
            if (n < H - n) {
                blend_band(image, 0, n, n, H - n, m, c);
                blend_band(image, W - n, W, n, H - n, m, c);
            }
        }
    }
    if (style.border1) {
        // Each border wraps the current result, so border2 lies outside border1.
        r = bordered(*r, style_pixels(style, style.border1_width, longer), colorref_to_rgb(style.border1_colour));
        if (!r) return nullptr;
    }
    if (style.border2) {
        r = bordered(*r, style_pixels(style, style.border2_width, longer), colorref_to_rgb(style.border2_colour));
        if (!r) return nullptr;
    }
    if (style.shadow) {
        // -1 passes through, so the shadow is sized from the framed image; other sizes follow the
        // original picture's longer side.
        const int size = style.shadow_size == -1 ? -1 : style_pixels(style, style.shadow_size, longer);
        r.reset(AddDropShadow(r.get(), size, colorref_to_rgb(style.shadow_colour),
                              colorref_to_rgb(style.background_colour)));
    }
    return r.release();
}

CkrImage* AddDropShadow(const CkrImage* picture, int size, std::uint32_t shadow_rgb, std::uint32_t background_rgb) {
    if (picture == nullptr || picture->IsEmpty()) return nullptr;
    const int W = picture->width, H = picture->height;
    int s = size;
    // A picture of 800 x 600 gives 800 / 40 = 20; one of 30 x 20 gives 0, which is raised to 1.
    if (s == -1) s = std::max(1, std::max(W, H) / 40);
    if (s < 0) s = 0;
    s = std::min(s, kMaxImageSide);  // larger ones exceed the limits anyway

    image_ptr source;
    if (picture->GetPixelFormat() != PF_COLOR8) {
        source = colour8_copy(*picture);
        if (!source) return nullptr;
        picture = source.get();
    }
    image_ptr canvas = bordered(*picture, s, background_rgb);
    // With s = 0 the result is a plain colour copy, with no margin or shadow.
    if (!canvas || s == 0) return canvas.release();
    auto& k = static_cast<CkrImageColor8&>(*canvas);

    // The colour at each fade distance 0 .. s - 1.
    std::vector<CkrColorT<unsigned char>> fade(static_cast<std::size_t>(s));
    auto channel = [](std::uint32_t rgb, int shift) { return float((rgb >> shift) & 0xFF); };
    for (int d = 0; d < s; ++d) {
        // Distance 0 is pure shadow colour: with s = 4, a shadow channel of 96 and a background of
        // 255, d = 2 gives 96 * 0.5 + 255 * 0.5 = 175.5, stored as 175.
        const float t = float(d) / float(s);
        auto mix = [&](int shift) {
            return (unsigned char)int(channel(shadow_rgb, shift) * (1.0f - t) + channel(background_rgb, shift) * t);
        };
        fade[std::size_t(d)] = {mix(0), mix(8), mix(16)};
    }
    // Right strip.
    for (int y = 2 * s; y < H + s; ++y) {
        CkrColorT<unsigned char>* row = k.Row(y);
        for (int x = W + s; x < W + 2 * s; ++x) row[x] = fade[std::size_t(x - (W + s))];
    }
    // Bottom strip and corner.
    for (int y = H + s; y < H + 2 * s; ++y) {
        CkrColorT<unsigned char>* row = k.Row(y);
        const int dy = y - (H + s);
        if (s < W) {
            for (int x = 2 * s; x < W + s; ++x) row[x] = fade[std::size_t(dy)];
        }
        // The corner takes the larger of the two distances, so it fades in squares: 1 across and 3
        // down with s = 4 use fade[3].
        for (int x = W + s; x < W + 2 * s; ++x) row[x] = fade[std::size_t(std::max(x - (W + s), dy))];
    }
    return canvas.release();
}

CkrImage* ComposeImageFan(const std::vector<CkrImage*>& pictures, int side, float step, int count) {
    if (side < 1 || side > kMaxFanSide) return nullptr;
    image_ptr canvas(CreateImage(PF_ALPHA8, side, side));  // transparent black
    if (!canvas) return nullptr;
    auto& out = static_cast<CkrImageAlpha8&>(*canvas);
    const int h = side / 2;
    // A square of side t has a diagonal of about side, so it fits the canvas at any angle: side
    // 256 gives t = 181 and e = -75 / 2 = -37.
    const int t = int(double(float(side)) / std::sqrt(2.0));
    const int e = (t - side) / 2;

    // Which pictures become layers, at which angle.
    struct layer_plan {
        const CkrImage* picture;
        double cos_q, sin_q;
    };
    std::vector<layer_plan> plan;
    float angle = 0.0f;
    for (const CkrImage* picture : pictures) {
        // The angle advances only for kept pictures. A step of 15 allows 12 layers (0 to 165
        // degrees); a step of 0 or less is bounded only by the layer cap and the list.
        if (!(angle < 180.0f) || int(plan.size()) >= kMaxFanLayers) break;
        if (picture == nullptr || picture->IsEmpty()) continue;
        const double q = double(angle) / 180.0 * 3.14159265358979;
        plan.push_back({picture, std::cos(q), std::sin(q)});
        angle += step;
    }
    if (count == -1) count = int(pictures.size());

    // Each layer gets only a 1-pixel dark grey border; border2, on by default, is switched off.
    picture_frame_style style;
    style.border1 = true;
    style.border1_colour = 0x1E1E1E;
    style.border1_width = 1;
    style.border2 = false;

    // The first layer that covers a pixel colours it. Painting from the last
    // layer to the first gives the same picture with one layer in memory at
    // a time.
    for (int i = int(plan.size()) - 1; i >= 0; --i) {
        const layer_plan& p = plan[std::size_t(i)];
        image_ptr zoomed(ResizeImage(p.picture, t - 2, t - 2, RM_ZOOM, 0.0));
        if (!zoomed) continue;
        image_ptr framed(DecoratePicture(style, zoomed.get()));
        // Freed at once, so at most one zoomed and one framed layer are held.
        zoomed.reset();
        if (!framed) continue;
        const auto& layer = static_cast<const CkrImageColor8&>(*framed);
        const int lw = layer.width, lh = layer.height;
        // A count of 6 steps by 255 / 6 = 42: layer 0 gets 255 and layer 2 gets 171. Other
        // negative counts clamp to 255.
        const int alpha = count == 0 ? 255 : std::clamp(255 - (255 / count) * i, 0, 255);
        for (int y = 0; y < side; ++y) {
            const double v = double(y - h);
            CkrAlphaT<unsigned char>* row = out.Row(y);
            for (int x = 0; x < side; ++x) {
                const double u = double(x - h);
                // Inverse mapping: the offset from the canvas centre is turned back by the layer's
                // angle and shifted by h + e into layer coordinates, so every canvas pixel inside
                // the layer is sampled.
                const double xs = u * p.cos_q - v * p.sin_q + h + e;
                const double ys = v * p.cos_q + u * p.sin_q + h + e;
                if (!(xs >= 0.0 && xs <= double(lw - 1) && ys >= 0.0 && ys <= double(lh - 1))) continue;
                const int i0 = int(xs), j0 = int(ys);
                const int i1 = i0 < lw - 1 ? i0 + 1 : i0, j1 = j0 < lh - 1 ? j0 + 1 : j0;
                const double fx = xs - i0, fy = ys - j0;
                const CkrColorT<unsigned char>& p00 = layer.Row(j0)[i0];
                const CkrColorT<unsigned char>& p10 = layer.Row(j0)[i1];
                const CkrColorT<unsigned char>& p01 = layer.Row(j1)[i0];
                const CkrColorT<unsigned char>& p11 = layer.Row(j1)[i1];
                // The weighted mean of the four neighbours, written as
                // p0 + (p1 - p0) f so that equal neighbours give their value
                // exactly.
                auto mix = [&](unsigned char CkrColorT<unsigned char>::*c) {
                    const double top = p00.*c + (double(p10.*c) - p00.*c) * fx;
                    const double bottom = p01.*c + (double(p11.*c) - p01.*c) * fx;
                    return (unsigned char)std::clamp(int(top + (bottom - top) * fy), 0, 255);
                };
                // Colour and alpha overwrite what lies beneath, so the top layer's alpha is not
                // blended with the layers under it.
                row[x] = {mix(&CkrColorT<unsigned char>::b), mix(&CkrColorT<unsigned char>::g),
                          mix(&CkrColorT<unsigned char>::r), (unsigned char)alpha};
            }
        }
    }
    return canvas.release();
}

CkrImage* RemoveDarkBorders(const CkrImage* picture, int threshold) {
    if (picture == nullptr) return nullptr;
    if (picture->IsEmpty()) return picture->Clone();
    image_ptr converted;
    const CkrImage* view = picture;
    // The colour copy serves only the scan; the crop below uses the original picture, keeping its
    // format.
    if (picture->GetPixelFormat() != PF_COLOR8) {
        converted = colour8_copy(*picture);
        if (!converted) return nullptr;
        view = converted.get();
    }
    const auto& image = static_cast<const CkrImageColor8&>(*view);
    const unsigned limit = unsigned(std::clamp(threshold, 0, 255));
    const int W = image.width, H = image.height;
    int n = 0;
    for (; n < H / 2; ++n) {
        const CkrColorT<unsigned char>* row = image.Row(n);
        bool dark = true;
        for (int x = 0; x < W && dark; ++x) dark = row[x].b <= limit && row[x].g <= limit && row[x].r <= limit;
        if (!dark) break;
    }
    // H = 480 allows 5 to 120 dark rows; n = 20 keeps 438 rows from row 21, cutting 21 rows at
    // each end.
    if (n >= 5 && n <= H / 4) return picture->Crop(0, n + 1, W, H - 2 * n - 2);
    return picture->Clone();
}
