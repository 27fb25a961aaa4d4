/*
 * Builds the before-and-after picture for a photograph or a video frame. PhotoToRgb8 or
 * VideoFrameToRgb8 first brings each state to 8-bit RGB. ComposeComparison then asks
 * FindMostChanged for the window, half as wide and half as high as the picture, that differs most,
 * sizes a canvas and paints it: both pictures side by side under their labels, and below them the
 * window at twice its size. Blit and Label do not check the canvas bounds, so the layout worked
 * out in ComposeComparison must leave room for what they draw.
 */
#include "cli/compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "cli/exif.h"
#include "runner/planar_frame.h"

namespace zz::cli {

namespace {

constexpr uint8_t kCanvasGrey = 40;
constexpr uint8_t kMarker[3] = {255, 200, 0};
constexpr uint8_t kInk = 230;

// The letters of the two labels, 5 x 7, a row a byte, the leftmost column in bit 4.
struct Glyph {
    char letter;
    // Example: the third row of 'b' is 0x1E, binary 11110, which inks the four left columns and
    // leaves the fifth blank.
    uint8_t rows[7];
};
// Holds just the letters of "before" and "after". Label uses the result of its search untested, so
// a new label text needs its letters added here.
constexpr Glyph kFont[] = {
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'b', {0x10, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x1E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x08, 0x1E, 0x08, 0x08, 0x08, 0x08}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'t', {0x08, 0x08, 0x1E, 0x08, 0x08, 0x09, 0x06}},
};
constexpr int32_t kGlyphWidth = 5;
constexpr int32_t kGlyphHeight = 7;
constexpr int32_t kLabelMargin = 2;  // around the words, in font pixels

// Font pixels as canvas pixels: the words stay readable on a large photograph.
int32_t LabelScale(int32_t width) {
    // A panel 1920 wide gives 12. Below 300 the scale stays 1, and from 2400 on it stays 16.
    return std::clamp(width / 150, 1, 16);
}

// Seven rows of letter and two margins make 11 font pixels, so a panel 1920 wide gets a strip of
// 11 * 12 = 132 canvas pixels.
int32_t LabelHeight(int32_t width) {
    return (kGlyphHeight + 2 * kLabelMargin) * LabelScale(width);
}

// Writes text in the strip above a panel of the given width, clipped to it.
void Label(Photo& canvas, int32_t x0, int32_t width, std::string_view text) {
    const int32_t scale = LabelScale(width);
    int32_t x = x0 + kLabelMargin * scale;
    for (const char letter : text) {
        const Glyph* glyph = std::find_if(std::begin(kFont), std::end(kFont),
                                          [&](const Glyph& g) { return g.letter == letter; });
        for (int32_t r = 0; r < kGlyphHeight * scale; ++r)
            for (int32_t c = 0; c < kGlyphWidth * scale; ++c) {
                const bool on = (glyph->rows[r / scale] >> (kGlyphWidth - 1 - c / scale)) & 1;
                // The limit is the panel's right edge, not the canvas's: on a narrow picture
                // "before" is cut off instead of running into the other panel.
                if (!on || x + c >= x0 + width) continue;
                const size_t dst =
                    (static_cast<size_t>(kLabelMargin * scale + r) * canvas.width + x + c) * 3;
                for (int k = 0; k < 3; ++k)
                    canvas.data[dst + k] = kInk;
            }
        // One blank font column separates the letters.
        x += (kGlyphWidth + 1) * scale;
    }
}

// Only an RGB profile can describe the comparison, which is RGB whatever the photograph was.
bool RgbProfile(const std::vector<uint8_t>& icc) {
    // An ICC profile header names its colour space in bytes 16 to 19, hence the least size of 20.
    return icc.size() >= 20 &&
           std::string_view(reinterpret_cast<const char*>(&icc[16]), 4) == "RGB ";
}

uint8_t To8(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Copies the window "from" of the image to (x0, y0), enlarged by repeating pixels: at zoom 2,
// canvas columns 0 and 1 both show column from.x. The enlarged window must fit the canvas.
void Blit(Photo& canvas, const Rgb8Image& image, int32_t x0, int32_t y0, const CropWindow& from,
          int32_t zoom) {
    for (int32_t r = 0; r < from.height * zoom; ++r) {
        for (int32_t c = 0; c < from.width * zoom; ++c) {
            const size_t src =
                (static_cast<size_t>(from.y + r / zoom) * image.width + from.x + c / zoom) * 3;
            const size_t dst = (static_cast<size_t>(y0 + r) * canvas.width + x0 + c) * 3;
            for (int k = 0; k < 3; ++k)
                canvas.data[dst + k] = image.rgb[src + k];
        }
    }
}

// Draws a frame one pixel outside the box, so the marked area itself stays visible. The box is in
// the panel's coordinates; x0 and y0 place the panel on the canvas.
void Outline(Photo& canvas, int32_t x0, int32_t y0, int32_t w, int32_t h, const CropWindow& box) {
    auto put = [&](int32_t x, int32_t y) {
        // A box that touches the panel's edge loses the frame on that side, which would otherwise
        // land in the gap or the label strip.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const size_t dst = (static_cast<size_t>(y0 + y) * canvas.width + x0 + x) * 3;
        for (int k = 0; k < 3; ++k)
            canvas.data[dst + k] = kMarker[k];
    };
    for (int32_t x = box.x - 1; x <= box.x + box.width; ++x) {
        put(x, box.y - 1);
        put(x, box.y + box.height);
    }
    for (int32_t y = box.y - 1; y <= box.y + box.height; ++y) {
        put(box.x - 1, y);
        put(box.x + box.width, y);
    }
}

}  // namespace

Rgb8Image PhotoToRgb8(const Photo& photo) {
    Rgb8Image out;
    out.width = photo.width;
    out.height = photo.height;
    // Rounded to 8 bits, the samples keep their encoding (an HDR photograph's PQ, say), which the
    // code points name, and were made for the same mastering display. The light levels belong to
    // the photograph's frame, not to a picture of two panels, labels and an enlarged crop; the
    // significant bits and the background describe samples and an alpha channel the comparison
    // does not have.
    out.colour = photo.metadata.colour;
    if (!RgbProfile(out.colour.icc_profile)) {
        out.colour.icc_name.clear();
        out.colour.icc_profile.clear();
    }
    const size_t pixels = static_cast<size_t>(photo.width) * photo.height;
    out.rgb.resize(pixels * 3);
    const double max = photo.max();
    for (size_t i = 0; i < pixels; ++i) {
        const size_t px = i * static_cast<size_t>(photo.channels);
        // Transparent pixels are laid over mid grey, 128. White at alpha 0.5 gives 255 * 0.5 + 128
        // * 0.5 = 191.5, stored as 192.
        const double alpha = photo.alpha() ? photo.sample(px + photo.channels - 1) / max : 1.0;
        for (int k = 0; k < 3; ++k) {
            // A photograph without colour has one grey sample, repeated for all three channels.
            const double v = photo.sample(px + (photo.colour() ? k : 0)) / max * 255.0;
            out.rgb[i * 3 + k] = To8(v * alpha + 128.0 * (1.0 - alpha));
        }
    }
    // ComposeComparison passes on only the colour metadata, not the Exif orientation, so the turn
    // has to be made in the pixels.
    const int orientation = ExifOrientation(photo.metadata.exif);
    return orientation == 1 ? out : Orient(out, orientation);
}

// Walks over the output and looks up the source of each pixel, so no output pixel is missed.
// Example: orientation 6 on a 4 x 3 image gives a 3 x 4 one, whose top left pixel comes from sx =
// 0, sy = 2, the stored bottom left: a quarter turn clockwise.
Rgb8Image Orient(const Rgb8Image& image, int orientation) {
    const int32_t w = image.width;
    const int32_t h = image.height;
    const bool turned = orientation >= 5;  // a quarter turn: the sides swap
    Rgb8Image out;
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    out.colour = image.colour;
    out.rgb.resize(image.rgb.size());
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            // Where the pixel shown at (x, y) is stored.
            int32_t sx = x;
            int32_t sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            const uint8_t* from = &image.rgb[(static_cast<size_t>(sy) * w + sx) * 3];
            std::copy(from, from + 3, &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3]);
        }
    }
    return out;
}

Rgb8Image VideoFrameToRgb8(const Y4mHeader& h, const uint8_t* frame) {
    Rgb8Image out;
    out.width = h.width;
    out.height = h.height;
    out.rgb.resize(static_cast<size_t>(h.width) * h.height * 3);
    const VideoScale s = MakeVideoScale(h.bits, h.full_range);
    const bool deep = h.bits > 8;
    // The planes lie one after another in the frame. The offset is in bytes but the index in
    // samples, so deep video, with two bytes a sample and the low byte first, doubles the index.
    auto sample = [&](int32_t plane, int32_t c, int32_t r) -> double {
        size_t offset = 0;
        for (int32_t p = 0; p < plane; ++p)
            offset += PlaneBytes(h, p);
        const size_t index = static_cast<size_t>(r) * PlaneWidth(h, plane) + c;
        if (!deep) return frame[offset + index];
        return frame[offset + index * 2] | (frame[offset + index * 2 + 1] << 8);
    };
    for (int32_t r = 0; r < h.height; ++r) {
        for (int32_t c = 0; c < h.width; ++c) {
            // After scaling, black is 0 and white 1 for luma, and chroma lies around 0, so the
            // formulas below serve every bit depth and range.
            const double y = (sample(0, c, r) - s.black) / s.span;
            double cb = 0;
            double cr = 0;
            if (h.planes > 1) {
                // Pixels share the nearest stored chroma sample without blending: with a shift of
                // 1, columns 6 and 7 both use chroma column 3.
                const int32_t cc = c >> h.chroma_shift_x;
                const int32_t cr_row = r >> h.chroma_shift_y;
                cb = (sample(1, cc, cr_row) - s.chroma_centre) / s.chroma_span;
                cr = (sample(2, cc, cr_row) - s.chroma_centre) / s.chroma_span;
            }
            uint8_t* px = &out.rgb[(static_cast<size_t>(r) * h.width + c) * 3];
            px[0] = To8(255.0 * (y + 1.402 * cr));
            px[1] = To8(255.0 * (y - 0.344136 * cb - 0.714136 * cr));
            px[2] = To8(255.0 * (y + 1.772 * cb));
        }
    }
    return out;
}

// Both images must have the same size, as the sides of the first one index them both. A side
// shorter than 2 pixels gives an empty window, which makes ComposeComparison leave out the
// enlarged part.
CropWindow FindMostChanged(const Rgb8Image& before, const Rgb8Image& after) {
    const int32_t w = before.width;
    const int32_t h = before.height;
    CropWindow best{0, 0, w / 2, h / 2};
    if (best.width == 0 || best.height == 0) return best;
    // Sums over any window from a table of prefix sums.
    const size_t stride = static_cast<size_t>(w) + 1;
    // The extra row and column of zeros let a window at the top or left edge use the same formula
    // as any other.
    std::vector<uint64_t> sums(stride * (h + 1), 0);
    for (int32_t r = 0; r < h; ++r) {
        uint64_t row = 0;
        for (int32_t c = 0; c < w; ++c) {
            const size_t i = (static_cast<size_t>(r) * w + c) * 3;
            for (int k = 0; k < 3; ++k)
                row += static_cast<uint64_t>(std::abs(before.rgb[i + k] - after.rgb[i + k]));
            // Each entry holds the differences of all pixels above and to the left of it: the row
            // so far plus the entry one row up.
            sums[(r + 1) * stride + c + 1] = sums[r * stride + c + 1] + row;
        }
    }
    auto window = [&](int32_t x, int32_t y) {
        const size_t x1 = x + best.width;
        const size_t y1 = y + best.height;
        // The top left corner is subtracted twice and so added back once. A value below zero on
        // the way wraps around and comes right with that last addition.
        return sums[y1 * stride + x1] - sums[y * stride + x1] - sums[y1 * stride + x] +
               sums[y * stride + x];
    };
    const int64_t positions = int64_t{w - best.width + 1} * (h - best.height + 1);
    // Limits the search to roughly four million windows. An 8000 x 6000 picture has 4001 * 3001,
    // about 12 million; the root of 2.86 is 1.69, so every second position is tried each way.
    const int32_t step =
        positions > (int64_t{1} << 22)
            ? static_cast<int32_t>(std::ceil(std::sqrt(positions / double(1 << 22))))
            : 1;
    uint64_t most = 0;
    // The centre is the answer when nothing changed, since only a sum above 0 replaces it. Among
    // equal sums the first one found stays.
    best.x = (w - best.width) / 2;
    best.y = (h - best.height) / 2;
    for (int32_t y = 0; y + best.height <= h; y += step) {
        for (int32_t x = 0; x + best.width <= w; x += step) {
            const uint64_t sum = window(x, y);
            if (sum > most) {
                most = sum;
                best.x = x;
                best.y = y;
            }
        }
    }
    return best;
}

// Example for 1920 x 1080: the gap is 1080 / 64 = 16, the label strip 132 and the crop 960 x 540,
// so the canvas is 2 * 1920 + 16 = 3856 wide and 132 + 1080 + 16 + 1080 = 2308 high.
Photo ComposeComparison(const Rgb8Image& before, const Rgb8Image& after) {
    const int32_t w = before.width;
    const int32_t h = before.height;
    const int32_t gap = std::max(4, std::min(w, h) / 64);
    const CropWindow crop = FindMostChanged(before, after);
    const bool zoomed = crop.width > 0 && crop.height > 0;

    const int32_t top = LabelHeight(w);

    Photo canvas;
    canvas.width = 2 * w + gap;
    canvas.height = top + (zoomed ? h + gap + 2 * crop.height : h);
    canvas.channels = 3;
    canvas.bits = 8;
    canvas.Allocate();
    // Painted first, so the gaps stay grey, as does the last column or row beside the enlarged
    // crop when a side is odd.
    std::memset(canvas.data.get(), kCanvasGrey, canvas.bytes());
    canvas.metadata.colour = before.colour;
    Label(canvas, 0, w, "before");
    Label(canvas, w + gap, w, "after");
    const CropWindow whole{0, 0, w, h};
    Blit(canvas, before, 0, top, whole, 1);
    Blit(canvas, after, w + gap, top, whole, 1);
    if (zoomed) {
        Blit(canvas, before, 0, top + h + gap, crop, 2);
        Blit(canvas, after, w + gap, top + h + gap, crop, 2);
        // Drawn after the panels, which would otherwise cover it. The enlarged crops are copied
        // from the images, not from the canvas, so the marker does not show in them.
        Outline(canvas, 0, top, w, h, crop);
        Outline(canvas, w + gap, top, w, h, crop);
    }
    return canvas;
}

}  // namespace zz::cli
