/*
 * Shrinks an RGB picture by averaging: each destination pixel takes the rounded mean of the source
 * block it covers.
 */
#include "cellview/shrink.h"

#include <cstddef>

void ShrinkRgb(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh) {
  // Out-of-range sizes leave dst untouched; in range, every block spans at least one pixel, so n
  // is never zero.
  if (dw <= 0 || dh <= 0 || dw > sw || dh > sh) return;
  for (int y = 0; y < dh; ++y) {
    // sw 10 to dw 4 gives blocks 0-2, 2-5, 5-7, 7-10.
    int y0 = static_cast<int>(static_cast<long long>(y) * sh / dh);
    int y1 = static_cast<int>(static_cast<long long>(y + 1) * sh / dh);
    for (int x = 0; x < dw; ++x) {
      int x0 = static_cast<int>(static_cast<long long>(x) * sw / dw);
      int x1 = static_cast<int>(static_cast<long long>(x + 1) * sw / dw);
      unsigned long sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const unsigned char* p = src + (static_cast<size_t>(sy) * sw + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      unsigned long n = static_cast<unsigned long>(y1 - y0) * static_cast<unsigned long>(x1 - x0);
      unsigned char* q = dst + (static_cast<size_t>(y) * dw + x) * 3;
      // Adding n/2 rounds to nearest.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
    }
  }
}
