// Bilinear scaling of a call picture in two passes per tile row: the two
// picture rows it samples blended into one row of 16-bit sums (weights of
// 1/128 each way), then each tile pixel from the two neighbouring columns of
// that row, truncated once at the end. The sums are exact, so the order of
// the passes does not change a pixel. The plain loop is the reference; the
// SSSE3 and AVX2 loops (x86-64, chosen at run time) give the same pixels.
#include "ui/render/picture_scale.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvalen {

namespace {

constexpr int32_t kFixedOne = 65536;  // 1.0 in 16.16
constexpr int32_t kWeightBits = 7;    // weights are n / 128
constexpr int32_t kWeightOne = 1 << kWeightBits;
constexpr int32_t kColumnsPerPass = 1024;  // tile columns whose taps are worked out at once
// One blended row: three sums per picture pixel, and a zero tail the wide
// loads of the last column may read (never with a weight).
constexpr int32_t kRowWords = kVideoStride + 16;
constexpr uint32_t kOpaque = 0xFF000000u;

// 16.16 fixed point, to nearest, ties to even.
int32_t ToFixed(double v) { return static_cast<int32_t>(std::nearbyint(v * kFixedOne)); }

// One axis of a tile `size` pixels long over `source` picture pixels. The
// step is rounded to 16.16, and the start is corrected so that the tile's
// centre samples where exact arithmetic would put it: the rounding error
// of the step then grows from the centre outward, half as far as from the
// edge (and the pixels are those of the library scale this replaced).
void Axis(int32_t size, int32_t source, int32_t* step, int32_t* start) {
  const double stepExact = 1.0 / (static_cast<double>(size) / source);
  const double scale = 1.0 / stepExact;  // tile pixels per picture pixel
  *step = ToFixed(stepExact);
  const double centre = size / 2.0;
  const int64_t c = ToFixed(centre);
  int32_t offset = 0;
  for (int i = 0; i < 5; ++i) {  // converges in one or two
    const int64_t at =
        int64_t{*step} * (c >> 16) + ((int64_t{*step} * (c & 0xFFFF) + 0x8000) >> 16) + offset;
    const double error = (static_cast<double>(at) / kFixedOne * scale - centre) * stepExact;
    const int32_t d = ToFixed(error);
    offset -= d;
    if (d == 0) break;
  }
  // Tile pixel 0's centre, less half a picture pixel: the left sample.
  *start = static_cast<int32_t>(((int64_t{*step} * (kFixedOne / 2) + 0x8000) >> 16) + offset -
                                kFixedOne / 2);
}

// The taps of up to kColumnsPerPass tile columns.
struct Columns {
  int32_t count;
  int32_t at[kColumnsPerPass];      // index in the blended row of the left sample's blue
  int32_t weight[kColumnsPerPass];  // left weight | right weight << 16, together 128
  int32_t lo, hi;                   // the blended row's words the columns read
};

void MakeColumns(const PictureScale& s, int32_t x0, int32_t count, Columns* c) {
  c->count = count;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t vx = s.startX + int64_t{x0 + i} * s.stepX;
    const int64_t x = vx >> 16;  // floor
    const auto w = static_cast<int32_t>((vx >> (16 - kWeightBits)) & (kWeightOne - 1));
    if (x < 0 || x >= kVideoWidth - 1) {  // past a border: that border pixel alone
      c->at[i] = x < 0 ? 0 : (kVideoWidth - 1) * 3;
      c->weight[i] = kWeightOne;
    } else {
      c->at[i] = static_cast<int32_t>(x) * 3;
      c->weight[i] = (kWeightOne - w) | (w << 16);
    }
  }
  c->lo = c->at[0];  // columns advance left to right
  c->hi = std::min(c->at[count - 1] + 6, kVideoStride);
}

// The two picture rows tile row `y` blends, and their weights (each at most
// 127, so they fit a signed byte: a row on a whole picture row blends it
// with itself, half and half).
struct Rows {
  const uint8_t* top;
  const uint8_t* bottom;
  int32_t topWeight;
  int32_t bottomWeight;
};

Rows RowsFor(const uint8_t* frame, const PictureScale& s, int32_t y) {
  const int64_t vy = s.startY + int64_t{y} * s.stepY;
  const int64_t y1 = vy >> 16;
  const auto w = static_cast<int32_t>((vy >> (16 - kWeightBits)) & (kWeightOne - 1));
  const int64_t y2 = w == 0 ? y1 : y1 + 1;
  const auto row = [&](int64_t r) {
    return frame + std::clamp<int64_t>(r, 0, kVideoHeight - 1) * kVideoStride;
  };
  if (w == 0) return {row(y1), row(y2), kWeightOne / 2, kWeightOne / 2};
  return {row(y1), row(y2), kWeightOne - w, w};
}

// One tile row's pixels of `c` into `out`, through the blended row `sums`.
using ScaleRow = void (*)(const Columns& c, const Rows& r, uint16_t* sums, uint32_t* out);
// `count` picture pixels from `src` into `out` as they are.
using CopyRow = void (*)(const uint8_t* src, uint32_t* out, int32_t count);

void CopyRowPlain(const uint8_t* src, uint32_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i, src += 3) {
    out[i] = kOpaque | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
  }
}

void BlendRowPlain(const Columns& c, const Rows& r, uint16_t* sums) {
  for (int32_t b = c.lo; b < c.hi; ++b) {
    sums[b] = static_cast<uint16_t>(r.top[b] * r.topWeight + r.bottom[b] * r.bottomWeight);
  }
}

uint32_t TilePixel(const uint16_t* sums, int32_t at, int32_t weight) {
  const int32_t left = weight & 0xFFFF;
  const int32_t right = weight >> 16;
  uint32_t v = kOpaque;
  for (int32_t ch = 0; ch < 3; ++ch) {
    const uint32_t sum = sums[at + ch] * left + sums[at + 3 + ch] * right;
    v |= (sum >> (2 * kWeightBits)) << (8 * ch);
  }
  return v;
}

void ScaleRowPlain(const Columns& c, const Rows& r, uint16_t* sums, uint32_t* out) {
  BlendRowPlain(c, r, sums);
  for (int32_t i = 0; i < c.count; ++i) out[i] = TilePixel(sums, c.at[i], c.weight[i]);
}

#if defined(__x86_64__)
// Sixteen bytes of both rows at a time, interleaved and multiplied by the
// two weights in one step; the last block overlaps the one before.
__attribute__((target("ssse3"))) void BlendBlock(const uint8_t* top, const uint8_t* bottom,
                                                 __m128i weights, int32_t b, uint16_t* sums) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + b));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b),
                   _mm_maddubs_epi16(_mm_unpacklo_epi8(t, d), weights));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b + 8),
                   _mm_maddubs_epi16(_mm_unpackhi_epi8(t, d), weights));
}

__attribute__((target("ssse3"))) void BlendRowSsse3(const Columns& c, const Rows& r,
                                                    uint16_t* sums) {
  if (c.hi - c.lo < 16) {
    BlendRowPlain(c, r, sums);
    return;
  }
  const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(r.topWeight | (r.bottomWeight << 8)));
  const uint8_t* const top = r.top;
  const uint8_t* const bottom = r.bottom;
  const int32_t hi = c.hi;
  int32_t b = c.lo;
  for (; b + 16 <= hi; b += 16) BlendBlock(top, bottom, weights, b, sums);
  if (b < hi) BlendBlock(top, bottom, weights, hi - 16, sums);
}

// A picture row as it is (a tile of the picture's own size samples every
// pixel at its centre), sixteen pixels at a time.
__attribute__((target("ssse3"))) void CopyRowSsse3(const uint8_t* src, uint32_t* out,
                                                   int32_t count) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(kOpaque));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, src += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i quads[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(d, b, 8),
                              _mm_srli_si128(d, 4)};
    for (int32_t q = 0; q < 4; ++q) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * q),
                       _mm_or_si128(_mm_shuffle_epi8(quads[q], spread), opaque));
    }
  }
  CopyRowPlain(src, out + i, count - i);
}

// The left and right sample of each colour side by side, for one multiply-add
// with the two weights (the top two words zero).
__attribute__((target("ssse3"))) __m128i PairSamples() {
  return _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
}

// One pixel's three colours from the blended row at `at`, weighted by `w`
// (its two weights in every 32-bit lane), as 32-bit sums shifted down.
__attribute__((target("ssse3"))) __m128i Tap(const uint16_t* sums, int32_t at, __m128i w,
                                             __m128i pairs) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + at));
  return _mm_srli_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, pairs), w), 2 * kWeightBits);
}

__attribute__((target("ssse3"))) void ScaleRowSsse3(const Columns& c, const Rows& r, uint16_t* sums,
                                                    uint32_t* out) {
  BlendRowSsse3(c, r, sums);
  const __m128i pairs = PairSamples();
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(kOpaque));
  int32_t i = 0;
  for (; i + 4 <= c.count; i += 4) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.weight + i));
    const int32_t* at = c.at + i;
    const __m128i p0 = Tap(sums, at[0], _mm_shuffle_epi32(w, 0x00), pairs);
    const __m128i p1 = Tap(sums, at[1], _mm_shuffle_epi32(w, 0x55), pairs);
    const __m128i p2 = Tap(sums, at[2], _mm_shuffle_epi32(w, 0xAA), pairs);
    const __m128i p3 = Tap(sums, at[3], _mm_shuffle_epi32(w, 0xFF), pairs);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(bytes, opaque));
  }
  for (; i < c.count; ++i) out[i] = TilePixel(sums, c.at[i], c.weight[i]);
}

// Eight pixels at a time: the low half of each register holds pixel k, the
// high half pixel k + 4, so the packs leave them in order. Not in the
// Windows build: its compiler does not keep the stack aligned for 32-byte
// spills.
#if !defined(_WIN32)
__attribute__((target("avx2"))) __m256i Taps(const uint16_t* sums, int32_t lo, int32_t hi,
                                             __m256i w, __m256i pairs) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + hi)), 1);
  return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), w), 2 * kWeightBits);
}

// Thirty-two bytes of both rows at a time; the interleave works in 16-byte
// halves, so the halves of the results are put back in order.
__attribute__((target("avx2"))) void BlendBlockAvx2(const uint8_t* top, const uint8_t* bottom,
                                                    __m256i weights, int32_t b, uint16_t* sums) {
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + b));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + b));
  const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t, d), weights);
  const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(t, d), weights);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b),
                      _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b + 16),
                      _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) void BlendRowAvx2(const Columns& c, const Rows& r, uint16_t* sums) {
  if (c.hi - c.lo < 32) {
    BlendRowSsse3(c, r, sums);
    return;
  }
  const __m256i weights =
      _mm256_set1_epi16(static_cast<int16_t>(r.topWeight | (r.bottomWeight << 8)));
  const uint8_t* const top = r.top;
  const uint8_t* const bottom = r.bottom;
  const int32_t hi = c.hi;
  int32_t b = c.lo;
  for (; b + 32 <= hi; b += 32) BlendBlockAvx2(top, bottom, weights, b, sums);
  if (b < hi) BlendBlockAvx2(top, bottom, weights, hi - 32, sums);
}

__attribute__((target("avx2"))) void ScaleRowAvx2(const Columns& c, const Rows& r, uint16_t* sums,
                                                  uint32_t* out) {
  BlendRowAvx2(c, r, sums);
  const __m256i pairs = _mm256_broadcastsi128_si256(PairSamples());
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(kOpaque));
  int32_t i = 0;
  for (; i + 8 <= c.count; i += 8) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.weight + i));
    const int32_t* at = c.at + i;
    const __m256i p0 = Taps(sums, at[0], at[4], _mm256_shuffle_epi32(w, 0x00), pairs);
    const __m256i p1 = Taps(sums, at[1], at[5], _mm256_shuffle_epi32(w, 0x55), pairs);
    const __m256i p2 = Taps(sums, at[2], at[6], _mm256_shuffle_epi32(w, 0xAA), pairs);
    const __m256i p3 = Taps(sums, at[3], at[7], _mm256_shuffle_epi32(w, 0xFF), pairs);
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(bytes, opaque));
  }
  for (; i < c.count; ++i) out[i] = TilePixel(sums, c.at[i], c.weight[i]);
}
#endif
#endif

ScaleRow RowCode(ScaleCode code) {
#if defined(__x86_64__)
  if (code == ScaleCode::kSsse3) return ScaleRowSsse3;
#if !defined(_WIN32)
  if (code == ScaleCode::kAvx2) return ScaleRowAvx2;
#endif
#endif
  (void)code;
  return ScaleRowPlain;
}

CopyRow CopyCode(ScaleCode code) {
#if defined(__x86_64__)
  if (code != ScaleCode::kPlain) return CopyRowSsse3;
#endif
  (void)code;
  return CopyRowPlain;
}

ScaleCode BestScaleCode() {
  if (HasScaleCode(ScaleCode::kAvx2)) return ScaleCode::kAvx2;
  if (HasScaleCode(ScaleCode::kSsse3)) return ScaleCode::kSsse3;
  return ScaleCode::kPlain;
}

}  // namespace

PictureScale MakePictureScale(int32_t width, int32_t height) {
  PictureScale s{};
  s.width = width;
  s.height = height;
  Axis(width, kVideoWidth, &s.stepX, &s.startX);
  Axis(height, kVideoHeight, &s.stepY, &s.startY);
  return s;
}

Rect PictureSourceOf(const PictureScale& s, const Rect& part) {
  // From the left sample of the first pixel to the right sample of the last,
  // and the one after it (read with no weight at a border).
  const auto span = [](int32_t start, int32_t step, int32_t from, int32_t to, int32_t size) {
    const int64_t first = (start + int64_t{from} * step) >> 16;
    const int64_t last = ((start + int64_t{to - 1} * step) >> 16) + 2;
    return std::pair<int32_t, int32_t>{
        static_cast<int32_t>(std::clamp<int64_t>(first, 0, size - 1)),
        static_cast<int32_t>(std::clamp<int64_t>(last, 0, size - 1)) + 1};
  };
  const auto [left, right] = span(s.startX, s.stepX, part.left, part.right, kVideoWidth);
  const auto [top, bottom] = span(s.startY, s.stepY, part.top, part.bottom, kVideoHeight);
  return {left, top, right, bottom};
}

bool HasScaleCode(ScaleCode code) {
  switch (code) {
    case ScaleCode::kPlain:
      return true;
    case ScaleCode::kSsse3:
#if defined(__x86_64__)
      return __builtin_cpu_supports("ssse3");
#else
      return false;
#endif
    case ScaleCode::kAvx2:
#if defined(__x86_64__) && !defined(_WIN32)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

void ScalePictureWith(ScaleCode code, const uint8_t* frame, const PictureScale& scale,
                      const Rect& part, uint8_t* out, int32_t stride) {
  if (scale.width == kVideoWidth && scale.height == kVideoHeight) {
    const CopyRow copy = CopyCode(code);
    for (int32_t y = part.top; y < part.bottom; ++y) {
      copy(frame + static_cast<ptrdiff_t>(y) * kVideoStride + part.left * 3,
           reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y - part.top) * stride),
           part.right - part.left);
    }
    return;
  }
  const ScaleRow row = RowCode(code);
  alignas(32) uint16_t sums[kRowWords] = {};
  Columns columns;
  for (int32_t x0 = part.left; x0 < part.right; x0 += kColumnsPerPass) {
    MakeColumns(scale, x0, std::min(part.right - x0, kColumnsPerPass), &columns);
    for (int32_t y = part.top; y < part.bottom; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y - part.top) * stride);
      row(columns, RowsFor(frame, scale, y), sums, line + (x0 - part.left));
    }
  }
}

void ScalePicture(const uint8_t* frame, const PictureScale& scale, const Rect& part, uint8_t* out,
                  int32_t stride) {
  static const ScaleCode best = BestScaleCode();
  ScalePictureWith(best, frame, scale, part, out, stride);
}

}  // namespace orvalen
