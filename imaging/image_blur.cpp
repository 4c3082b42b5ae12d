// CkrImageT::BoxBlur: a separable box blur, horizontal then vertical, with
// running sums (one sample leaves the window, one enters). The sums are kept
// in 64-bit integers, so the average is exact: a flat area stays flat at any
// radius.
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/image_ops.h"

using namespace imaging;

namespace {

// A bound of the blur rectangle as a whole pixel position inside 0 .. limit.
int bound(float v, int limit) {
    if (!(v > 0.0f)) return 0;
    if (v >= float(limit)) return limit;
    return int(v);
}

}  // namespace

template <typename P>
CkrImage* CkrImageT<P>::BoxBlur(int radius, float left, float top, float right, float bottom) const {
    std::unique_ptr<CkrImageT<P>> a(static_cast<CkrImageT<P>*>(Clone()));
    if (!a || IsEmpty() || radius <= 0) return a.release();
    const int W = width, H = height;
    int x0 = 0, y0 = 0, x1 = W, y1 = H;
    if (left != 0.0f || top != 0.0f || right != 0.0f || bottom != 0.0f) {
        x0 = bound(left, W);
        y0 = bound(top, H);
        x1 = bound(right, W);
        y1 = bound(bottom, H);
    }
    if (x0 >= x1 || y0 >= y1) return a.release();
    const int r = std::min(radius, std::max(W, H));
    using S = sample_type;
    constexpr int C = kChannels;

    // Horizontal: this image into a, inside the rectangle.
    for (int y = y0; y < y1; ++y) {
        const S* in = reinterpret_cast<const S*>(GetRows()[y]);
        S* out = reinterpret_cast<S*>(a->GetRows()[y]);
        std::uint64_t sum[C] = {};
        for (int k = std::max(0, x0 - r); k <= std::min(W - 1, x0 + r); ++k) {
            for (int c = 0; c < C; ++c) sum[c] += in[std::size_t(k) * C + c];
        }
        for (int x = x0; x < x1; ++x) {
            const std::uint64_t count = std::uint64_t(std::min(W - 1, x + r) - std::max(0, x - r) + 1);
            for (int c = 0; c < C; ++c) out[std::size_t(x) * C + c] = S(sum[c] / count);
            if (x - r >= 0) {
                for (int c = 0; c < C; ++c) sum[c] -= in[std::size_t(x - r) * C + c];
            }
            if (x + r + 1 <= W - 1) {
                for (int c = 0; c < C; ++c) sum[c] += in[std::size_t(x + r + 1) * C + c];
            }
        }
    }

    // Vertical: a into b, row by row with one running sum per sample.
    std::unique_ptr<CkrImageT<P>> b(static_cast<CkrImageT<P>*>(a->Clone()));
    if (!b) return nullptr;
    const std::size_t first = std::size_t(x0) * C;
    const std::size_t n = std::size_t(x1 - x0) * C;
    std::vector<std::uint64_t> sum(n, 0);
    auto add_row = [&](int row, bool add) {
        const S* in = reinterpret_cast<const S*>(a->GetRows()[row]) + first;
        if (add) {
            for (std::size_t k = 0; k < n; ++k) sum[k] += in[k];
        } else {
            for (std::size_t k = 0; k < n; ++k) sum[k] -= in[k];
        }
    };
    for (int k = std::max(0, y0 - r); k <= std::min(H - 1, y0 + r); ++k) add_row(k, true);
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t count = std::uint64_t(std::min(H - 1, y + r) - std::max(0, y - r) + 1);
        S* out = reinterpret_cast<S*>(b->GetRows()[y]) + first;
        for (std::size_t k = 0; k < n; ++k) out[k] = S(sum[k] / count);
        if (y - r >= 0) add_row(y - r, false);
        if (y + r + 1 <= H - 1) add_row(y + r + 1, true);
    }
    return b.release();
}

#define KR_BLUR_MEMBERS(P) template CkrImage* CkrImageT<P>::BoxBlur(int, float, float, float, float) const;

KR_FOR_EACH_PIXEL(KR_BLUR_MEMBERS)
