// Image files written in code for the render tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumark::HeifBoxes {
struct HeifFile;
struct Item;
} // namespace vellumark::HeifBoxes

namespace vellumark::RenderTest {

// A JPEG of the size, left half red and right half blue, with an EXIF orientation when not 0;
// coded progressively when asked.
void writeJpeg(const std::string& path, int width, int height, int orientation = 0,
               bool progressive = false);
// A CMYK JPEG of the size in vertical bands of the inks (C, M, Y, K; 0 for none, 255 for all),
// as Adobe's programs write it (the samples inverted, an Adobe segment saying so), coded as
// YCCK, or plain, without the Adobe segment; false when it was not written.
struct CmykJpeg {
    bool adobe = true;
    bool ycck = false;
};
bool writeCmykJpeg(const std::string& path, int width, int height,
                   const std::vector<std::array<std::uint8_t, 4>>& bands, const CmykJpeg& how);
// A 16-bit grey PNG whose every row is `row`, saying nothing of its gamma.
bool writeGreyPng16(const std::string& path, const std::vector<std::uint16_t>& row, int height);
// The headers alone of a JPEG of the size, three components at full resolution, progressive or
// baseline: what the decoder reads before it allocates anything.
void writeJpegHeaders(const std::string& path, int width, int height, bool progressive);
// A HEIC image of the size, green, as libheif writes it; false when this libheif cannot encode
// HEVC.
bool writeHeic(const std::string& path, int width, int height);

// A picture to code: RGB rows, three bytes a pixel, and a coverage byte a pixel when not opaque.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> alpha;
};
// Light that changes slowly, a hard edge, fine grain, as in a photograph; with alpha, a soft
// disc of coverage in the middle.
Picture photo(int width, int height, bool withAlpha = false);
Picture solid(int width, int height, std::array<std::uint8_t, 3> colour);
// Random colours, which no coder can make smaller.
Picture noise(int width, int height);

// How x265 (or libaom) codes a picture through libheif.
struct HeicCoding {
    int bitDepth = 8;
    const char* chroma = "420";
    // With a matrix (ITU-T H.273: 1 for BT.709, 6 for BT.601, 0 for RGB), each coded picture
    // carries a colour box saying it and the range; without one, the decoder's defaults apply.
    int nclxMatrix = -1;
    bool fullRange = true;
    // Coded as AV1 (by libaom) rather than HEVC.
    bool av1 = false;
};
// The picture as one coded HEVC image, with its alpha as an auxiliary image, and the
// transformations (rotation(), mirror(), cleanAperture()) on it in the order given; empty when
// this libheif cannot code it so.
std::string heicOf(const Picture& picture, const HeicCoding& coding = {},
                   const std::vector<std::string>& transforms = {});
// The picture cut into tiles, each coded alone (edge tiles padded with their edge pixels), under
// a grid item with the transformations, as cameras write photos; its alpha as a grid of its own.
std::string gridHeicOf(const Picture& picture, int tileWidth, int tileHeight,
                       const HeicCoding& coding = {},
                       const std::vector<std::string>& transforms = {});
// The picture as one coded image under a derived identity item that carries the
// transformations, as some cameras write their crops and turns.
std::string identityHeicOf(const Picture& picture, const std::vector<std::string>& transforms);
// Transformation properties: quarter turns anticlockwise, a mirror about an axis, a clean
// aperture of whole pixels offset from the centre.
std::string rotation(int quarters);
std::string mirror(int axis);
std::string cleanAperture(std::uint32_t width, std::uint32_t height, std::int32_t horizontalOffset,
                          std::int32_t verticalOffset);
// A single-picture HEIC whose sequence parameter set says another picture size, chroma format
// (0 monochrome to 3 for 4:4:4) and bit depth, its coded data as it was: what the decoder
// allocates, whatever little the file holds. Its size property says the same size.
std::string withCodedPicture(const std::string& heic, std::uint32_t width, std::uint32_t height,
                             int chromaFormat, int bitDepth);

// An HEVC sequence parameter set of one layer (NAL header included) saying that the decoder holds
// up to `buffered` pictures and may reorder `reordered` of them before it gives one out, the rest
// as it was.
std::string reorderingSps(std::string_view nal, int buffered, int reordered);
// The handler box of a file of pictures.
std::string pictureHandler();
// A file of one item, the primary image, of the type, with the properties (whole boxes) and data.
std::string oneItemHeic(const std::string& type, const std::vector<std::string>& properties,
                        const std::string& data);
// A file of one item, the primary image, of the type, with no data: its meta box holds `boxes`
// after the item table (its location box, whatever else), as the caller makes them.
std::string oneItemWith(const std::string& type, const std::string& boxes);
// The item's property boxes, whole, as the file associates them.
std::vector<std::string> propertiesOf(const HeifBoxes::HeifFile& file, const HeifBoxes::Item& item);
// An item's property saying its size.
std::string ispe(std::uint32_t width, std::uint32_t height);

// libheif's decode of the file's whole primary image (its transformations applied), laid over
// white and averaged down box by box to at most `target` on its longer side: how a HEIF picture
// looked when it was decoded whole. Empty (0x0) when libheif cannot decode it.
Picture wholeHeifDecode(const std::string& bytes, int target);

// Writing boxes: a big-endian field of `bytes` bytes, appended or on its own, a box around its
// body, a full box.
void appendField(std::string& out, std::uint64_t value, int bytes);
std::string field(std::uint64_t value, int bytes);
std::string box(std::string_view type, std::string_view body);
std::string fullBox(std::string_view type, int version, std::uint32_t flags, std::string_view body);

// The items of a HEIF file of our own making.
struct HeifItems {
    struct Item {
        std::uint32_t id = 0;
        std::string type;
        // Whole property boxes, in the order the item lists them.
        std::vector<std::string> properties;
        std::string data;
        bool inIdat = false;
        bool hidden = false;
    };
    std::uint32_t primary = 1;
    std::vector<Item> items;
    // dimg references: an image and what it is derived from.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> derived;
    // auxl references: an auxiliary image and the image it belongs to.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliary;
};
std::string heifFile(const HeifItems& file);
// A HEIC whose primary image is a grid of copies of one green HEVC tile: `canvas` is the size
// the grid's own data gives (what the decoder allocates), `claimed` the size its item says.
struct GridHeic {
    int tileWidth = 64;
    int tileHeight = 48;
    int columns = 1;
    int rows = 1;
    std::uint32_t canvasWidth = 64;
    std::uint32_t canvasHeight = 48;
    std::uint32_t claimedWidth = 64;
    std::uint32_t claimedHeight = 48;
    // The tile's own size as its item claims it; its coded size when 0.
    std::uint32_t tileClaimedWidth = 0;
    std::uint32_t tileClaimedHeight = 0;
    // The grid names itself among its tiles.
    bool loop = false;
};
// The file's bytes; empty when this libheif cannot encode HEVC.
std::string gridHeic(const GridHeic& grid);
// A grid of one 64x64 tile under `depth` grids, each naming the grid below it `fanOut` times: a
// walk over the references that forgets what it has seen visits the tile fanOut^depth times.
// Empty when this libheif cannot encode HEVC.
std::string derivedChain(int depth, int fanOut);
// The picture cut into `pieces` columns, each coded alone, laid side by side by an overlay item on
// a white canvas. Empty when this libheif cannot encode HEVC.
std::string overlayHeicOf(const Picture& picture, int pieces);
// Where an item's data lies: the sizes in bytes (0, 4 or 8) of the fields of its location, and
// the pieces it is cut into (one where an offset or a length of no bytes leaves no choice).
struct ItemLocation {
    int offsetSize = 4;
    int lengthSize = 4;
    int baseOffsetSize = 0;
    int indexSize = 0;
    int pieces = 1;
};
// A file of one coded item (`heic`'s only one) whose data lies in pieces as `location` says, the
// pieces laid in the file in reverse order. Empty when `heic` is not a file of one item.
std::string withExtents(const std::string& heic, const ItemLocation& location);
// How a file made by heifFile is laid out again: bytes of no use after the items' data in its
// media data box, and in its item data box (made when it has none), and its meta box after its
// media data box rather than before, as some writers place it.
struct HeifLayout {
    std::size_t mediaPadding = 0;
    std::size_t itemDataPadding = 0;
    bool metaLast = false;
};
// The file laid out so, its locations moved with its data. Empty when `heic` is not laid out as
// heifFile lays it (ftyp, meta, mdat; 4-byte offsets and lengths).
std::string relaid(const std::string& heic, const HeifLayout& layout);
bool writeFile(const std::string& path, const std::string& bytes);
// A PNG of the given RGBA pixels, four bytes a pixel, row by row; false when it was not written.
bool writeRgbaPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& rgba);
// A PNG of the picture in another of PNG's forms: a colour type (grey, palette, ...), 8 or 16
// bits, interlaced or not, with a gamma of its own when not 0. Grey is the picture's luma; a
// palette is a colour cube with a clear entry for the mostly transparent pixels.
struct PngFile {
    int colorType = 2; // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    bool interlaced = false;
    double gamma = 0;
};
bool writePng(const std::string& path, const Picture& picture, const PngFile& how);
// A PNG whose pixels are fully transparent.
void writeTransparentPng(const std::string& path, int width, int height);
// A PNG header that claims a huge image, with no real pixel data behind it.
void writeBombPng(const std::string& path, unsigned width, unsigned height);

} // namespace vellumark::RenderTest
