// Reduction of a picture for a view window smaller than its fixed layout:
// the view is drawn at its own size and shown shrunk.
#pragma once

// Shrinks an RGB image (3 bytes a pixel, rows packed) of sw x sh pixels into
// dst, dw x dh pixels with 0 < dw <= sw and 0 < dh <= sh: each pixel of dst
// is the mean of the block of source pixels it covers, so thin lines and
// small texts fade instead of dropping out.
void ShrinkRgb(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh);
