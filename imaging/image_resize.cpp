/*
 * Decides whether a picture is large enough to shrink, then scales it into a box by fit, zoom or
 * frame. NeedsResize gates both entry points, and fit_into_box does the shared scaling, conversion
 * to 8-bit colour and cropping or framing. LoadImageResized can read only the header first, so a
 * picture that needs no resizing is returned as loaded.
 */
#include "imaging/image_resize.h"

#include <algorithm>
#include <memory>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"

namespace {

bool box_allowed(int bw, int bh) { return bw >= 1 && bh >= 1 && bw <= kMaxResizeBox && bh <= kMaxResizeBox; }

// Scale, convert to 8-bit colour, then zoom or frame into the box.
CkrImage* fit_into_box(const CkrImage& image, int bw, int bh, int mode) {
    if (image.IsEmpty()) return nullptr;
    const double rx = double(image.width) / double(bw);
    const double ry = double(image.height) / double(bh);
    // Zoom takes the smaller ratio so both sides cover the box, while fit and frame take the
    // larger so both sides fit inside it: 4000x2000 into 800x800 gives 0.4 (1600x800) for zoom and
    // 0.2 (800x400) otherwise.
    const double s = 1.0 / (mode == RM_ZOOM ? std::min(rx, ry) : std::max(rx, ry));
    CkrImage* scaled = image.Scale(float(s), float(s), RF_BILINEAR);
    if (scaled == nullptr) return nullptr;
    if (!ConvertImage(&scaled, PF_COLOR8)) {
        delete scaled;
        return nullptr;
    }
    // From here, owned frees the scaled copy on every return except the one that releases it.
    std::unique_ptr<CkrImage> owned(scaled);
    if (mode == RM_FRAME) {
        CkrImage* canvas = CreateImage(PF_COLOR8, bw, bh);  // black
        // In the 800x400 example, the paste lands at (0, 200).
        if (canvas != nullptr) canvas->Paste(scaled, (bw - scaled->width) / 2, (bh - scaled->height) / 2);
        return canvas;
    }
    if (mode == RM_ZOOM) {
        // In the 1600x800 example, the crop starts at (400, 0); if the crop gives null, the
        // uncropped scaled picture is returned.
        CkrImage* cropped = scaled->Crop((scaled->width - bw) / 2, (scaled->height - bh) / 2, bw, bh);
        if (cropped != nullptr) return cropped;
    }
    return owned.release();
}

}  // namespace

bool NeedsResize(std::int64_t w, std::int64_t h, std::int64_t bw, std::int64_t bh, double min_ratio) {
    if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return false;
    if (min_ratio == 0.0) return true;
    // Sides are at most 2^31 - 1, so each product fits in 64 bits.
    const std::int64_t ratio = (w * h) / (bw * bh);
    // The ratio is truncated, so 4000x3000 into 1000x1000 gives 12, and a min_ratio of 12 answers
    // no.
    return double(ratio) > min_ratio;
}

CkrImage* ResizeImage(const CkrImage* image, int bw, int bh, int mode, double min_ratio) {
    if (image == nullptr || !box_allowed(bw, bh)) return nullptr;
    if (!NeedsResize(image->width, image->height, bw, bh, min_ratio)) return nullptr;
    return fit_into_box(*image, bw, bh, mode);
}

CkrImage* LoadImageResized(const std::string& path, int bw, int bh, int mode, double min_ratio) {
    if (!box_allowed(bw, bh)) return nullptr;
    CkrImageLoader loader(0);
    // With min_ratio 0 the answer is always yes, so the header read is skipped.
    if (min_ratio != 0.0) {
        const CkrImageHeader header = loader.ReadHeader(path);
        if (!NeedsResize(header.width, header.height, bw, bh, min_ratio)) return loader.Load(path, false, 0);
    }
    std::unique_ptr<CkrImage> image(loader.Load(path, false, 0));
    if (!image) return nullptr;
    return fit_into_box(*image, bw, bh, mode);
}
