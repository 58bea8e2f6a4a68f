// Clips of HEVC pictures coded by x265 itself, as one HEIF image item: what libheif's encoder never
// writes, a coded item of several pictures.
#pragma once

#include <string>

namespace vellumark::RenderTest {

// An HEVC image item whose data holds `frames` coded pictures of the size, an intra picture and
// then pictures each predicted from those before (up to 8 of them), as x265 codes a clip; with
// `reordered`, its sequence parameter set says the decoder may hold that many pictures before it
// gives out the first. With `from`, the item holds the pictures from that one on (a first picture
// that refers to pictures the item does not hold). Empty when x265 cannot code it.
std::string multiFrameHeic(int width, int height, int frames, int reordered = 0, int from = 0);

} // namespace vellumark::RenderTest
