// x265 driven through its own interface: a short clip coded as one HEIF image item.
#include "hevc_clip.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <x265.h>

#include "image_fixtures.h"

namespace vellumark::RenderTest {

namespace {

// A picture of grey that changes from frame to frame, as a short clip: YUV 4:2:0 planes for x265.
void fillFrame(x265_picture& frame, int width, int height, int index) {
    // Only luma varies: the pixel at (0, 0) is 0 in frame 0 and 17 + 40 = 57 in frame 1. Both
    // chroma planes stay at a neutral 128, their sides rounded up so that an odd size still has
    // its last column and row.
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (width + 1) / 2 : width;
        const int h = plane ? (height + 1) / 2 : height;
        auto* data = static_cast<std::uint8_t*>(frame.planes[plane]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.stride[plane]) +
                     static_cast<std::size_t>(x)] =
                    plane ? 128
                          : static_cast<std::uint8_t>(
                                (x * 3 + y * 5 + index * 17 + ((x / 8 + y / 8 + index) % 2) * 40) %
                                256);
    }
}

} // namespace

// Codes the frames, sorts the encoder's units into parameter sets and slice data, then writes the
// sets into the decoder configuration and the slices into the item. Encoder failure at any checked
// step gives an empty string, after the encoder, frame and parameters are released.
std::string multiFrameHeic(int width, int height, int frames, int reordered, int from) {
    x265_param* param = x265_param_alloc();
    if (!param || x265_param_default_preset(param, "ultrafast", "zerolatency") != 0) {
        x265_param_free(param);
        return {};
    }
    param->sourceWidth = width;
    param->sourceHeight = height;
    param->fpsNum = 25;
    param->fpsDenom = 1;
    param->internalCsp = X265_CSP_I420;
    param->internalBitDepth = 8;
    // A key frame interval longer than the clip leaves the first picture as the only regular key
    // frame; the later ones can be predicted.
    param->keyframeMax = frames + 1;
    // Without B pictures the coded order is the input order, so counting pictures as they come out
    // gives their index in the clip.
    param->bframes = 0;
    // Each picture may refer to up to 8 before it (x265 codes no more).
    param->maxNumReferences = std::clamp(frames - 1, 1, 8);
    param->bAnnexB = 0; // each unit behind its four-byte length, as a HEIF item holds them
    // The parameter sets then come from x265_encoder_headers alone, not again with key frames,
    // which the check for exactly three relies on.
    param->bRepeatHeaders = 0;
    param->frameNumThreads = 1;
    param->numaPools = "none";
    param->bEnableWavefront = 0;
    param->logLevel = X265_LOG_NONE;
    x265_encoder* encoder = x265_encoder_open(param);
    x265_picture* frame = x265_picture_alloc();
    std::vector<std::string> parameterSets; // VPS, SPS and PPS, as x265 codes them
    std::string data;
    int pictures = 0;
    auto take = [&](const x265_nal* nals, std::uint32_t count) {
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::string unit(reinterpret_cast<const char*>(nals[n].payload),
                                   nals[n].sizeBytes);
            // Types 32 to 34 are the parameter sets and lower ones are slices; anything higher,
            // such as SEI messages, is dropped.
            if (nals[n].type >= 32 && nals[n].type <= 34) {
                // The four-byte length goes, because hvcC puts its own two-byte length before each
                // set.
                parameterSets.push_back(unit.substr(4));
            } else if (nals[n].type < 32) {
                // A slice that starts its picture: the first bit after the two header bytes.
                if (unit.size() > 6 && (static_cast<unsigned char>(unit[6]) & 0x80) != 0)
                    ++pictures;
                // The count already includes the current picture: with 17 frames and `from` 16,
                // only the 17th passes, and with 0 all do. Later slices of a picture follow its
                // first.
                if (pictures > from)
                    data += unit;
            }
        }
    };
    bool made = encoder && frame;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (made) {
        made = x265_encoder_headers(encoder, &nals, &count) >= 0;
        take(nals, count);
        // This sets the picture's defaults from the parameters, so it comes before the planes and
        // strides are filled in.
        x265_picture_init(param, frame);
        std::vector<std::uint8_t> planes(static_cast<std::size_t>(width) * height * 2);
        frame->planes[0] = planes.data();
        frame->planes[1] = planes.data() + static_cast<std::size_t>(width) * height;
        frame->planes[2] = static_cast<std::uint8_t*>(frame->planes[1]) +
                           static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
        frame->stride[0] = width;
        frame->stride[1] = frame->stride[2] = (width + 1) / 2;
        for (int k = 0; made && k < frames; ++k) {
            fillFrame(*frame, width, height, k);
            frame->pts = k;
            made = x265_encoder_encode(encoder, &nals, &count, frame, nullptr) >= 0;
            take(nals, count);
        }
        // A null picture drains what the encoder still holds back, until it returns no more
        // output.
        while (made && x265_encoder_encode(encoder, &nals, &count, nullptr, nullptr) > 0)
            take(nals, count);
    }
    if (frame)
        x265_picture_free(frame);
    if (encoder)
        x265_encoder_close(encoder);
    x265_param_free(param);
    if (!made || parameterSets.size() != 3)
        return {};

    // hvcC: Main profile, 4:2:0, 8 bits, four-byte lengths, the three parameter sets.
    std::string hvcC;
    appendField(hvcC, 1, 1);
    appendField(hvcC, 0x01, 1);
    appendField(hvcC, 0x60000000, 4);
    appendField(hvcC, 0, 6);
    appendField(hvcC, 93, 1);
    appendField(hvcC, 0xF000, 2);
    appendField(hvcC, 0xFC, 1);
    appendField(hvcC, 0xFC | 1, 1);
    appendField(hvcC, 0xF8, 1);
    appendField(hvcC, 0xF8, 1);
    appendField(hvcC, 0, 2);
    // The low two bits hold the length size less one: 3 means four bytes, matching the units in
    // the data.
    appendField(hvcC, 0x0B, 1);
    appendField(hvcC, 3, 1);
    for (std::size_t k = 0; k < 3; ++k) {
        std::string unit = parameterSets[k];
        // The type is the six bits below the top one: a first byte of 0x42 gives 33, the sequence
        // parameter set.
        const int type = (static_cast<unsigned char>(unit[0]) >> 1) & 0x3F;
        // Only the declared limits change, not the coded slices: `reordered` 15 passes 16 and 15.
        if (type == 33 && reordered > 0)
            unit = reorderingSps(unit, reordered + 1, reordered);
        appendField(hvcC, 0x80 | static_cast<unsigned>(type), 1);
        appendField(hvcC, 1, 2);
        appendField(hvcC, unit.size(), 2);
        hvcC += unit;
    }
    return oneItemHeic("hvc1",
                       {box("hvcC", hvcC), ispe(static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height))},
                       data);
}

} // namespace vellumark::RenderTest
