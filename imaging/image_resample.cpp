// Resampling of CkrImageT: the three sampled draws (nearest, bilinear,
// bicubic) and the separable filtered resampler behind Resize.
//
// Every draw precomputes, once per call, where each target column and each
// target row samples the source (index, neighbours, fraction or weights);
// the per-pixel loops then only read, weigh and store. The filtered resampler
// runs two passes (horizontal into an intermediate image, then vertical, row
// by row so that every pass walks memory in order) over contribution lists
// built per call, so any number of resizes may run at once on different
// threads. The only process-wide state is the bicubic weight table, built
// once on first use (thread-safe static initialisation).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "imaging/image_ops.h"

using namespace imaging;

namespace {

// ---------------------------------------------------------------- frame ----

// Coordinates beyond this are no picture's and are refused rather than
// stepped through.
constexpr float kFarCoordinate = 1.0e9f;

bool usable(float v) { return std::isfinite(v) && std::fabs(v) <= kFarCoordinate; }

template <typename T>
T clamp_index(std::int64_t i, T last) {
    return i < 0 ? T(0) : i > std::int64_t(last) ? last : T(i);
}

// The part of a target rectangle that a sampler writes, and the source step
// per target pixel. The step uses the rectangle clipped at the right and
// bottom edges; columns and rows left of or above the image are skipped
// without changing where the others sample.
struct sample_frame {
    int x = 0, y = 0;             // target origin as given
    int first_col = 0, cols = 0;  // target columns x + first_col .. x + cols - 1
    int first_row = 0, rows = 0;
    float dx = 0, dy = 0;
};

bool make_frame(const CkrImage& target, const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y,
                int w, int h, sample_frame& f) {
    if (source == nullptr || source == &target || source->GetPixelFormat() != target.GetPixelFormat() ||
        source->IsEmpty() || target.IsEmpty()) {
        return false;
    }
    if (!usable(sx) || !usable(sy) || !usable(sw) || !usable(sh)) return false;
    const std::int64_t cw = std::min<std::int64_t>(w, std::int64_t(target.width) - x);
    const std::int64_t ch = std::min<std::int64_t>(h, std::int64_t(target.height) - y);
    if (cw <= 0 || ch <= 0) return false;
    f.x = x;
    f.y = y;
    f.cols = int(cw);
    f.rows = int(ch);
    f.first_col = x < 0 ? int(std::min<std::int64_t>(-std::int64_t(x), cw)) : 0;
    f.first_row = y < 0 ? int(std::min<std::int64_t>(-std::int64_t(y), ch)) : 0;
    if (f.first_col >= f.cols || f.first_row >= f.rows) return false;
    f.dx = sw / float(cw);
    f.dy = sh / float(ch);
    return true;
}

// Nearest: the running position advances by the step in single precision.
std::vector<int> nearest_axis(float start, float step, int count, int size) {
    std::vector<int> out(static_cast<std::size_t>(count));
    float pos = start;
    for (int k = 0; k < count; ++k) {
        out[std::size_t(k)] = clamp_index<int>(std::int64_t(std::floor(pos)), size - 1);
        pos += step;
    }
    return out;
}

// Bilinear and bicubic: an integer index and a fraction in [0, 1); the
// fraction advances by the step and gives its whole part to the index.
struct split_pos {
    std::int64_t index;
    float fraction;
};

std::vector<split_pos> split_axis(float start, float step, int count) {
    std::vector<split_pos> out(static_cast<std::size_t>(count));
    std::int64_t i = std::int64_t(std::floor(start));
    float f = start - float(i);
    for (int k = 0; k < count; ++k) {
        out[std::size_t(k)] = {i, f};
        f += step;
        if (f >= 1.0f || f < 0.0f) {
            const float whole = std::floor(f);
            i += std::int64_t(whole);
            f -= whole;
        }
    }
    return out;
}

template <typename S>
inline S to_sample(float v) {
    constexpr float kMax = float(sample_max<S>());
    return v <= 0.0f ? S(0) : v >= kMax ? S(sample_max<S>()) : S(v);
}

// Single-precision sums of weighted samples land a hair below an integer
// when the weights add up to 1 only approximately; this much is forgiven
// before truncating, so that flat areas keep their exact value.
template <typename S>
constexpr float truncation_slack() {
    return float(sample_max<S>()) / 262144.0f;
}

template <typename S>
inline const S* samples(const CkrImage& image, int row) {
    return reinterpret_cast<const S*>(image.GetRows()[row]);
}

// ------------------------------------------------------------- bicubic ----

// Catmull-Rom weights of the neighbours at -1, 0, +1, +2 for the fractions
// r / 1000, r = 0 .. 999.
struct bicubic_table {
    float w[1000][4];
};

const bicubic_table& bicubic_weights() {
    static const bicubic_table table = [] {
        bicubic_table t{};
        for (int r = 0; r < 1000; ++r) {
            const double x = double(r) / 1000.0, x2 = x * x, x3 = x2 * x;
            t.w[r][0] = float(0.5 * (-x3 + 2.0 * x2 - x));
            t.w[r][1] = float(0.5 * (3.0 * x3 - 5.0 * x2 + 2.0));
            t.w[r][2] = float(0.5 * (-3.0 * x3 + 4.0 * x2 + x));
            t.w[r][3] = float(0.5 * (x3 - x2));
        }
        return t;
    }();
    return table;
}

struct cubic_pos {
    int index[4];
    const float* weight;
};

std::vector<cubic_pos> cubic_axis(float start, float step, int count, int size) {
    const bicubic_table& table = bicubic_weights();
    const std::vector<split_pos> split = split_axis(start, step, count);
    std::vector<cubic_pos> out(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const split_pos& s = split[std::size_t(k)];
        cubic_pos& c = out[std::size_t(k)];
        for (int n = 0; n < 4; ++n) c.index[n] = clamp_index<int>(s.index - 1 + n, size - 1);
        c.weight = table.w[std::min(999, int(s.fraction * 1000.0f))];
    }
    return out;
}

// ------------------------------------------------------- filtered kernels ----

constexpr double kPi = 3.141592653589793;

double k_hermite(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
}
double k_box(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }
double k_triangle(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? 1.0 - a : 0.0;
}
double k_bell(double x) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
    return 0.0;
}
double k_bspline(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
    return 0.0;
}
double sinc(double t) {
    if (t == 0.0) return 1.0;
    t *= kPi;
    return std::sin(t) / t;
}
double k_lanczos3(double x) {
    const double a = std::fabs(x);
    return a < 3.0 ? sinc(a) * sinc(a / 3.0) : 0.0;
}
double k_mitchell(double x) {
    const double a = std::fabs(x), a2 = a * a, a3 = a2 * a;
    if (a < 1.0) return (7.0 * a3 - 12.0 * a2 + 16.0 / 3.0) / 6.0;
    if (a < 2.0) return (-(7.0 / 3.0) * a3 + 12.0 * a2 - 20.0 * a + 32.0 / 3.0) / 6.0;
    return 0.0;
}

struct kernel {
    double (*k)(double);
    double support;
};

// Filters 3 .. 9.
const kernel kKernels[] = {
    {k_hermite, 1.0}, {k_box, 0.5},      {k_triangle, 1.0}, {k_bell, 1.5},
    {k_bspline, 2.0}, {k_lanczos3, 3.0}, {k_mitchell, 2.0},
};

// For each output position of one pass: a run of consecutive source
// positions lo .. lo + count - 1 and their weights (weight[offset ..]), in
// fixed point with `bits` fraction bits; the weights of each output add up
// to exactly 1 << bits.
struct contributions {
    int bits = 0;
    std::vector<int> lo, count, offset;
    std::vector<std::int32_t> weight;
};

// Output position i is centred on source position i / scale (no half-pixel
// offset). Source indexes outside 0 .. size - 1 are mirrored at the edge and,
// when still outside (a source narrower than the filter's reach), clamped;
// weights that land on the same source position are added up, so every
// output reads one run of neighbouring samples. The weights are normalised
// to add up to 1, so that flat areas keep their value whatever the ratio.
void make_contributions(int src, int dst, const kernel& kern, int bits, contributions& out) {
    const double scale = double(dst) / double(src);
    const double width = scale < 1.0 ? kern.support / scale : kern.support;
    const double kscale = scale < 1.0 ? scale : 1.0;
    const std::int32_t one = std::int32_t(1) << bits;
    out.bits = bits;
    out.lo.assign(std::size_t(dst), 0);
    out.count.assign(std::size_t(dst), 0);
    out.offset.assign(std::size_t(dst), 0);
    out.weight.clear();
    std::vector<double> dense;  // weight per source position lo .. hi
    for (int i = 0; i < dst; ++i) {
        const double c = double(i) / scale;
        const std::int64_t left = std::int64_t(std::ceil(c - width));
        const std::int64_t right = std::int64_t(std::floor(c + width));
        auto source_index = [src](std::int64_t n) {
            if (n < 0) n = -n;
            if (n >= src) n = 2 * std::int64_t(src) - n - 1;
            return clamp_index<int>(n, src - 1);
        };
        int lo = src, hi = -1;
        for (std::int64_t n = left; n <= right; ++n) {
            const int m = source_index(n);
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        double sum = 0.0, sum_abs = 0.0;
        if (hi >= lo) {
            dense.assign(std::size_t(hi - lo + 1), 0.0);
            for (std::int64_t n = left; n <= right; ++n) {
                const double v = kern.k((c - double(n)) * kscale) * kscale;
                dense[std::size_t(source_index(n) - lo)] += v;
                sum += v;
                sum_abs += std::fabs(v);
            }
        }
        out.offset[std::size_t(i)] = int(out.weight.size());
        if (hi < lo || !(sum > 0.0) || sum_abs > 64.0 * sum) {
            // Nothing usable under the kernel: the nearest source sample.
            out.lo[std::size_t(i)] = clamp_index<int>(std::llround(c), src - 1);
            out.count[std::size_t(i)] = 1;
            out.weight.push_back(one);
            continue;
        }
        // Trim positions without weight at both ends of the run.
        std::size_t first = 0, last = dense.size();
        while (first + 1 < last && dense[first] == 0.0) ++first;
        while (last - 1 > first && dense[last - 1] == 0.0) --last;
        out.lo[std::size_t(i)] = lo + int(first);
        out.count[std::size_t(i)] = int(last - first);
        std::int32_t total = 0;
        std::size_t largest = out.weight.size();
        for (std::size_t t = first; t < last; ++t) {
            const std::int32_t q = std::int32_t(std::lround(dense[t] / sum * double(one)));
            if (largest == out.weight.size() || std::abs(q) > std::abs(out.weight[largest])) {
                largest = out.weight.size();
            }
            out.weight.push_back(q);
            total += q;
        }
        out.weight[largest] += one - total;
    }
}

template <typename S, typename A>
inline S fixed_to_sample(A acc, int bits) {
    constexpr A kMax = A(sample_max<S>());
    const A v = acc >> bits;
    return v <= 0 ? S(0) : v >= kMax ? S(sample_max<S>()) : S(v);
}

// Weight bits of the passes: 14 for 8-bit samples, where every product and
// sum (at most 255 x 1.x x 2^14) is an integer below 2^24 and so exact in
// single precision; 16 for 16-bit samples, summed in 64-bit integers.
constexpr int kBits8 = 14;
constexpr int kBits16 = 16;

// Horizontal pass for 8-bit samples: each source row is spread into four
// float lanes per pixel once, then every output pixel is one run of
// multiply-adds over whole pixels (four accumulators to keep the adds apart).
typedef float lanes4 __attribute__((vector_size(16)));

template <int C>
void resample_rows8(const CkrImage& src, CkrImage& mid, const contributions& h) {
    const int W = mid.width;
    std::vector<lanes4> row(static_cast<std::size_t>(src.width));
    std::vector<float> weight(h.weight.begin(), h.weight.end());
    for (int y = 0; y < src.height; ++y) {
        const unsigned char* in = samples<unsigned char>(src, y);
        lanes4* spread = row.data();
        for (int x = 0; x < src.width; ++x, in += C) {
            if constexpr (C == 1) {
                spread[x] = lanes4{float(in[0]), 0.0f, 0.0f, 0.0f};
            } else if constexpr (C == 3) {
                spread[x] = lanes4{float(in[0]), float(in[1]), float(in[2]), 0.0f};
            } else {
                spread[x] = lanes4{float(in[0]), float(in[1]), float(in[2]), float(in[3])};
            }
        }
        unsigned char* out = reinterpret_cast<unsigned char*>(mid.GetRows()[y]);
        for (int i = 0; i < W; ++i) {
            const lanes4* p = row.data() + h.lo[std::size_t(i)];
            const float* w = weight.data() + h.offset[std::size_t(i)];
            const int n = h.count[std::size_t(i)];
            lanes4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
            int k = 0;
            for (; k + 4 <= n; k += 4) {
                a0 += p[k] * w[k];
                a1 += p[k + 1] * w[k + 1];
                a2 += p[k + 2] * w[k + 2];
                a3 += p[k + 3] * w[k + 3];
            }
            for (; k < n; ++k) a0 += p[k] * w[k];
            const lanes4 acc = (a0 + a1) + (a2 + a3);
            for (int c = 0; c < C; ++c) {
                out[std::size_t(i) * C + c] = fixed_to_sample<unsigned char>(std::int32_t(acc[c]), h.bits);
            }
        }
    }
}

// Horizontal pass for 16-bit samples.
template <int C>
void resample_rows16(const CkrImage& src, CkrImage& mid, const contributions& h) {
    using S = unsigned short;
    const int W = mid.width;
    for (int y = 0; y < src.height; ++y) {
        const S* in = samples<S>(src, y);
        S* out = reinterpret_cast<S*>(mid.GetRows()[y]);
        for (int i = 0; i < W; ++i) {
            std::int64_t acc[C] = {};
            const S* p = in + std::size_t(h.lo[std::size_t(i)]) * C;
            const std::int32_t* w = h.weight.data() + h.offset[std::size_t(i)];
            const int n = h.count[std::size_t(i)];
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < C; ++c) acc[c] += std::int64_t(w[k]) * p[std::size_t(k) * C + c];
            for (int c = 0; c < C; ++c) out[std::size_t(i) * C + c] = fixed_to_sample<S>(acc[c], h.bits);
        }
    }
}

// Vertical pass, row by row: each output row is the weighted sum of a run of
// whole rows of mid, accumulated in A (float lanes hold exact integers for
// 8-bit samples, see kBits8).
template <typename S, int C, typename A>
void resample_columns(const CkrImage& mid, CkrImage& dst, const contributions& v) {
    const std::size_t n = std::size_t(dst.width) * C;
    std::vector<A> acc(n);
    for (int y = 0; y < dst.height; ++y) {
        std::fill(acc.begin(), acc.end(), A(0));
        const int lo = v.lo[std::size_t(y)], count = v.count[std::size_t(y)];
        const std::int32_t* weight = v.weight.data() + v.offset[std::size_t(y)];
        for (int t = 0; t < count; ++t) {
            const S* in = samples<S>(mid, lo + t);
            const A w = A(weight[t]);
            A* a = acc.data();
            for (std::size_t k = 0; k < n; ++k) a[k] += w * A(in[k]);
        }
        S* out = reinterpret_cast<S*>(dst.GetRows()[y]);
        for (std::size_t k = 0; k < n; ++k) {
            if constexpr (std::is_floating_point_v<A>) {
                out[k] = fixed_to_sample<S>(std::int32_t(acc[k]), v.bits);
            } else {
                out[k] = fixed_to_sample<S>(acc[k], v.bits);
            }
        }
    }
}

}  // namespace

// ----------------------------------------------------------------- draws ----

template <typename P>
void CkrImageT<P>::DrawNearest(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                               int h) {
    sample_frame f;
    if (!make_frame(*this, source, sx, sy, sw, sh, x, y, w, h, f)) return;
    const std::vector<int> cols = nearest_axis(sx, f.dx, f.cols, source->width);
    const std::vector<int> rows = nearest_axis(sy, f.dy, f.rows, source->height);
    for (int j = f.first_row; j < f.rows; ++j) {
        const P* in = reinterpret_cast<const P*>(source->GetRows()[rows[std::size_t(j)]]);
        P* out = Row(f.y + j);
        for (int i = f.first_col; i < f.cols; ++i) out[f.x + i] = in[cols[std::size_t(i)]];
    }
}

template <typename P>
void CkrImageT<P>::DrawBilinear(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                                int h) {
    sample_frame f;
    if (!make_frame(*this, source, sx, sy, sw, sh, x, y, w, h, f)) return;
    using S = sample_type;
    constexpr int C = kChannels;
    struct neighbours {
        std::size_t a, b;  // sample offsets of index and index + 1
        float fraction;
        unsigned weight;  // fraction in 8-bit fixed point (0 .. 256)
    };
    auto axis = [](float start, float step, int count, int size, std::size_t unit) {
        const std::vector<split_pos> split = split_axis(start, step, count);
        std::vector<neighbours> out(static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < out.size(); ++k) {
            const int i0 = clamp_index<int>(split[k].index, size - 1);
            const int i1 = clamp_index<int>(split[k].index + 1, size - 1);
            out[k] = {std::size_t(i0) * unit, std::size_t(i1) * unit, split[k].fraction,
                      unsigned(split[k].fraction * 256.0f + 0.5f)};
        }
        return out;
    };
    const std::vector<neighbours> cols = axis(sx, f.dx, f.cols, source->width, C);
    const std::vector<neighbours> rows = axis(sy, f.dy, f.rows, source->height, 1);
    for (int j = f.first_row; j < f.rows; ++j) {
        const neighbours& r = rows[std::size_t(j)];
        const S* top = samples<S>(*source, int(r.a));
        const S* bottom = samples<S>(*source, int(r.b));
        S* row = reinterpret_cast<S*>(GetRows()[f.y + j]);
        if constexpr (std::is_same_v<P, CkrColorT<unsigned char>>) {
            // 8-bit colour, the thumbnail path: 8-bit fixed-point weights.
            const unsigned wy = r.weight;
            for (int i = f.first_col; i < f.cols; ++i) {
                const neighbours& c = cols[std::size_t(i)];
                const unsigned wx = c.weight;
                for (int k = 0; k < C; ++k) {
                    const unsigned t = wx * top[c.b + k] + (256u - wx) * top[c.a + k];
                    const unsigned b = wx * bottom[c.b + k] + (256u - wx) * bottom[c.a + k];
                    row[std::size_t(f.x + i) * C + k] = S(((256u - wy) * t + wy * b) >> 16);
                }
            }
        } else {
            // Single precision; written as p0 + (p1 - p0) f, which equals the
            // weighted mean and keeps equal neighbours exactly.
            const float fy = r.fraction;
            for (int i = f.first_col; i < f.cols; ++i) {
                const neighbours& c = cols[std::size_t(i)];
                const float fx = c.fraction;
                for (int k = 0; k < C; ++k) {
                    const float p00 = top[c.a + k], p10 = top[c.b + k];
                    const float p01 = bottom[c.a + k], p11 = bottom[c.b + k];
                    const float t = p00 + (p10 - p00) * fx;
                    const float b = p01 + (p11 - p01) * fx;
                    row[std::size_t(f.x + i) * C + k] = to_sample<S>(t + (b - t) * fy);
                }
            }
        }
    }
}

template <typename P>
void CkrImageT<P>::DrawBicubic(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                               int h) {
    sample_frame f;
    if (!make_frame(*this, source, sx, sy, sw, sh, x, y, w, h, f)) return;
    using S = sample_type;
    constexpr int C = kChannels;
    constexpr float kSlack = truncation_slack<S>();
    const std::vector<cubic_pos> cols = cubic_axis(sx, f.dx, f.cols, source->width);
    const std::vector<cubic_pos> rows = cubic_axis(sy, f.dy, f.rows, source->height);
    for (int j = f.first_row; j < f.rows; ++j) {
        const cubic_pos& r = rows[std::size_t(j)];
        const S* line[4];
        for (int m = 0; m < 4; ++m) line[m] = samples<S>(*source, r.index[m]);
        S* row = reinterpret_cast<S*>(GetRows()[f.y + j]);
        for (int i = f.first_col; i < f.cols; ++i) {
            const cubic_pos& c = cols[std::size_t(i)];
            float sum[C] = {};
            for (int m = 0; m < 4; ++m) {
                float part[C] = {};
                for (int n = 0; n < 4; ++n) {
                    const S* p = line[m] + std::size_t(c.index[n]) * C;
                    for (int k = 0; k < C; ++k) part[k] += float(p[k]) * c.weight[n];
                }
                for (int k = 0; k < C; ++k) sum[k] += part[k] * r.weight[m];
            }
            for (int k = 0; k < C; ++k) row[std::size_t(f.x + i) * C + k] = to_sample<S>(sum[k] + kSlack);
        }
    }
}

// ---------------------------------------------------------------- resize ----

template <typename P>
CkrImage* CkrImageT<P>::Resize(int w, int h, int filter) const {
    if (filter < RF_NEAREST || filter > RF_MITCHELL || IsEmpty()) return nullptr;
    if (filter <= RF_BICUBIC) {
        CkrImageT<P>* out = new_image<P>(w, h);
        if (out != nullptr) out->Draw(this, 0.0f, 0.0f, float(w), float(h), filter);
        return out;
    }
    const kernel& kern = kKernels[filter - RF_HERMITE];
    std::unique_ptr<CkrImageT<P>> out(new_image<P>(w, h));
    std::unique_ptr<CkrImageT<P>> mid(new_image<P>(w, height));
    if (!out || !mid) return nullptr;
    contributions c;
    if constexpr (kBytesPerSample == 1) {
        make_contributions(width, w, kern, kBits8, c);
        resample_rows8<kChannels>(*this, *mid, c);
        make_contributions(height, h, kern, kBits8, c);
        resample_columns<unsigned char, kChannels, float>(*mid, *out, c);
    } else {
        make_contributions(width, w, kern, kBits16, c);
        resample_rows16<kChannels>(*this, *mid, c);
        make_contributions(height, h, kern, kBits16, c);
        resample_columns<unsigned short, kChannels, std::int64_t>(*mid, *out, c);
    }
    return out.release();
}

#define KR_RESAMPLE_MEMBERS(P)                                                                                 \
    template void CkrImageT<P>::DrawNearest(const CkrImage*, float, float, float, float, int, int, int, int);  \
    template void CkrImageT<P>::DrawBilinear(const CkrImage*, float, float, float, float, int, int, int, int); \
    template void CkrImageT<P>::DrawBicubic(const CkrImage*, float, float, float, float, int, int, int, int);  \
    template CkrImage* CkrImageT<P>::Resize(int, int, int) const;

KR_FOR_EACH_PIXEL(KR_RESAMPLE_MEMBERS)
