/*
 * Runs an image filter over a fixed table of generated frames, checks each call against the frame
 * contract, and reduces each result to a hash that can be compared as text between builds. A case
 * carries everything that decides its input: size, row pitch, content kind, seed and settings. The
 * runner hands over the settings, tells the filter when the "cubic" value has changed, and then
 * processes the frame twice on fresh guarded images that differ only in what the temp image held.
 * Breaches are collected as strings and do not stop the run. Input comes from the built-in
 * photograph and an integer generator, so it depends neither on files at run time nor on the
 * standard library's distributions.
 */
#include "frame_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "pipeline/settings.h"
#include "pipeline/warp.h"

namespace zzcases {

namespace {

// The coffee crop, 8-bit grey, row after row (generated from coffee_192x128.pgm by the build).
constexpr int32_t kPhotoWidth = 192;
constexpr int32_t kPhotoHeight = 128;
const unsigned char kPhoto[] = {
#include "coffee_192x128.inc"
};
// PhotoLuma indexes the array as 128 rows of 192 bytes, so an include of another size would be
// read out of step or past its end; this stops the build instead.
static_assert(sizeof(kPhoto) == kPhotoWidth * kPhotoHeight);

// splitmix64: the same sequence on every compiler and target, unlike the standard distributions.
struct Rng {
    uint64_t state;
    // Unsigned 64-bit arithmetic wraps by definition, which keeps the sequence identical
    // everywhere. The added constant gives seed 0 a nonzero start.
    explicit Rng(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in lo..hi, both included.
    int32_t Range(int32_t lo, int32_t hi) {
        // Needs lo <= hi: with hi equal to lo - 1 the span is 0 and the modulo divides by zero.
        // Widening before the subtraction keeps extreme bounds from overflowing. Range(-2048,
        // 2048) has a span of 4097, so the remainder 0..4096 lands on -2048..2048.
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % span));
    }
    // The top 16 bits of a draw, reinterpreted as signed, so the whole int16 range can occur.
    int16_t Any16() { return static_cast<int16_t>(static_cast<uint16_t>(Next() >> 48)); }
};

// Mirrored tiling, so a frame of any size can be filled from the crop without seams.
int32_t Mirror(int32_t x, int32_t n) {
    // The pattern repeats every 2n with the edge sample doubled: for n = 4, x = 0..7 gives 0 1 2 3
    // 3 2 1 0. The % operator keeps the sign of x, so a negative remainder is lifted by one period
    // first; x = -1 becomes 7 and then 0.
    x %= 2 * n;
    if (x < 0) x += 2 * n;
    return x < n ? x : 2 * n - 1 - x;
}

// Luma of the photograph in the host's range: 0 for black, 4096 for white.
int32_t PhotoLuma(int32_t c, int32_t r) {
    const int32_t v = kPhoto[Mirror(r, kPhotoHeight) * kPhotoWidth + Mirror(c, kPhotoWidth)];
    // Adding 127 before dividing by 255 rounds to the nearest step instead of down: 200 gives
    // 819327 / 255 = 3213, where plain truncation would give 3212. The ends stay exact, 0 to 0 and
    // 255 to 4096.
    return (v * 4096 + 127) / 255;
}

int16_t Clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

// Writes columns 0 to width - 1 of each row and leaves the rest of the pitch as the caller filled
// it. The content depends on the case alone, but random values are drawn pixel by pixel in the
// order y, cb, cr, so adding, dropping or reordering a draw changes all the pixels after it and
// with them the case's hash.
void FillImage(const Case& k, Pixel* img) {
    Rng rng(k.seed);
    const int32_t w = k.width;
    const int32_t h = k.height;
    // Where in the photograph the frame starts, so that cases see different parts of it.
    const int32_t ox = static_cast<int32_t>(k.seed * 37u % kPhotoWidth);
    // Seed 17, the first case's, starts the frame at column 629 % 192 = 53 and row 187 % 128 = 59.
    // Frames that run past the crop from there go on through Mirror.
    const int32_t oy = static_cast<int32_t>(k.seed * 11u % kPhotoHeight);
    for (int32_t r = 0; r < h; ++r) {
        Pixel* row = img + static_cast<size_t>(r) * k.pitch;
        for (int32_t c = 0; c < w; ++c) {
            Pixel& p = row[c];
            switch (k.content) {
                case Content::kPhoto:
                    p.y = static_cast<int16_t>(PhotoLuma(c + ox, r + oy));
                    p.cb = static_cast<int16_t>(rng.Range(-2048, 2048));
                    // Unlike cb, which stays in the video range, cr takes any int16 value, so even
                    // the photograph shows whether chroma passes through unchanged.
                    p.cr = rng.Any16();
                    break;
                case Content::kGradient:
                    // The two ramps add up to less than 4096: at 128 x 96 the last pixel gets 2032
                    // + 2026 = 4058. The divisions by w and h make luma follow the frame size,
                    // while chroma moves by a fixed 16 per column or row.
                    p.y = static_cast<int16_t>(c * 2048 / w + r * 2048 / h);
                    p.cb = static_cast<int16_t>(c * 16 - 2048);
                    p.cr = static_cast<int16_t>(2048 - r * 16);
                    break;
                case Content::kEdges: {
                    // Coordinates are doubled so that the centre of an even or odd frame is a
                    // whole number. The radius is in the same doubled units: at 120 x 90 it is 60,
                    // a disc 30 pixels in radius, inside which the 6 x 5 chequerboard is inverted.
                    const int32_t dx = 2 * c - w;
                    const int32_t dy = 2 * r - h;
                    const int32_t radius = std::min(w, h) * 2 / 3;
                    bool on = ((c / 6) + (r / 5)) % 2 == 0;
                    if (dx * dx + dy * dy < radius * radius) on = !on;
                    // Applied after the disc so that the thin bright lines run unbroken through
                    // both the pattern and its inverse.
                    if (c % 17 == 3 || r % 13 == 7) on = true;
                    p.y = static_cast<int16_t>(on ? 4096 : 0);
                    p.cb = static_cast<int16_t>(on ? -1000 : 1000);
                    p.cr = 0;
                    break;
                }
                case Content::kVideoNoise:
                    p.y = static_cast<int16_t>(rng.Range(0, 4096));
                    p.cb = static_cast<int16_t>(rng.Range(-2048, 2048));
                    p.cr = static_cast<int16_t>(rng.Range(-2048, 2048));
                    break;
                case Content::kFullNoise:
                    p.y = rng.Any16();
                    p.cb = rng.Any16();
                    p.cr = rng.Any16();
                    break;
                case Content::kExtremes: {
                    // Direct neighbours differ by the full int16 step of 65535 in luma and in cb,
                    // with opposite signs, which pushes sums and differences to their widest. In
                    // cr they differ by 1 in value but in every bit.
                    const bool odd = ((c + r) & 1) != 0;
                    p.y = odd ? INT16_MAX : INT16_MIN;
                    p.cb = odd ? INT16_MIN : INT16_MAX;
                    p.cr = static_cast<int16_t>(odd ? -1 : 0);
                    break;
                }
                case Content::kProbe:
                    // Noise can take luma to between -150 and 4246, a little past black and white;
                    // these values fit in int16 and are kept, not cut to 0..4096.
                    p.y = Clamp16(PhotoLuma(c + ox, r + oy) + rng.Range(-150, 150));
                    p.cb = static_cast<int16_t>(rng.Range(-2048, 2048));
                    p.cr = static_cast<int16_t>(rng.Range(-2048, 2048));
                    break;
            }
        }
    }
}

namespace {

// Stands for whatever the host keeps in a pixel the filter must not touch.
Pixel Untouchable(int32_t c, int32_t r, uint32_t salt) {
    // The three components together hold all 32 bits of v, so two different salts give different
    // pixels at the same place. A pixel copied straight across from one image's row padding to the
    // other's therefore shows up as a change.
    const uint32_t v =
        (static_cast<uint32_t>(c) * 2654435761u) ^ (static_cast<uint32_t>(r) * 40503u) ^ salt;
    return Pixel{static_cast<int16_t>(v), static_cast<int16_t>(v >> 8),
                 static_cast<int16_t>(v >> 16)};
}

bool Same(const Pixel& a, const Pixel& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

constexpr size_t kGuardBytes = 64;
uint8_t GuardByte(size_t i) {
    // 29 is odd, so the pattern takes 256 different values before it repeats, and a fill with one
    // constant cannot match two neighbouring guard bytes.
    return static_cast<uint8_t>(0xA5 ^ (i * 29));
}

// One image in host memory: guard bytes, then `offset` bytes past a 16-byte boundary the pixels,
// then guard bytes again.
struct GuardedImage {
    std::vector<uint8_t> storage;
    // Fixed for the address that storage had in the constructor: a copy of this struct has its
    // bytes elsewhere, and its pixels may lose the wanted offset from a 16-byte boundary.
    size_t begin = 0;  // byte index of the first pixel
    size_t pixels = 0;

    GuardedImage(size_t count, int32_t offset) : pixels(count) {
        // The extra 16 bytes leave room for the padding of 0 to 15 computed below; what the
        // padding does not use lengthens the rear guard, which is 65 to 80 bytes long.
        storage.resize(kGuardBytes + 16 + static_cast<size_t>(offset) + count * sizeof(Pixel) +
                       kGuardBytes);
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data()) + kGuardBytes;
        // The outer modulo turns 16 into 0 when base is already aligned. If base ends in 8, pad is
        // 8, and an offset of 2 then puts the first pixel 2 bytes past a boundary.
        const size_t pad = (16 - base % 16) % 16;
        begin = kGuardBytes + pad + static_cast<size_t>(offset);
        for (size_t i = 0; i < begin; ++i)
            storage[i] = GuardByte(i);
        for (size_t i = begin + bytes(); i < storage.size(); ++i)
            storage[i] = GuardByte(i);
    }
    size_t bytes() const { return pixels * sizeof(Pixel); }
    Pixel* data() { return reinterpret_cast<Pixel*>(storage.data() + begin); }
    bool GuardsIntact() const {
        // Covers the alignment padding and the offset as well as the guard proper, so a write just
        // before the first pixel is noticed.
        for (size_t i = 0; i < begin; ++i)
            if (storage[i] != GuardByte(i)) return false;
        for (size_t i = begin + bytes(); i < storage.size(); ++i)
            if (storage[i] != GuardByte(i)) return false;
        return true;
    }
    // Takes the full pitch of each row, padding included, but not the guards, which GuardsIntact
    // checks in place.
    std::vector<Pixel> Copy() { return std::vector<Pixel>(data(), data() + pixels); }
};

struct Rect {
    int32_t left, top, right, bottom;  // exclusive right and bottom
    bool Contains(int32_t c, int32_t r) const {
        return c >= left && c < right && r >= top && r < bottom;
    }
};

// The rectangle left by the margins, not checked for size: it may be too small to process, or
// empty, and callers test that themselves. Top 9, bottom 13, left 17 and right 6 on 192 x 128 give
// columns 17..185 and rows 9..114, which is 169 x 106.
Rect WorkRect(const Case& k) {
    const int32_t* t = k.settings.track;
    return Rect{t[kLeft], t[kTop], k.width - t[kRight], k.height - t[kBottom]};
}

struct Outcome {
    int32_t result = 0;
    // True when the call came back with the two image pointers swapped, which puts the result in
    // the buffer passed as temp.
    bool exchanged = false;
    std::vector<Pixel> image;  // pixels 0..w-1 of every row of the result, row after row
};

// One call of the filter on fresh images; every contract breach is added to faults.
Outcome RunOnce(const Case& k, const FilterCalls& calls, uint32_t temp_salt,
                std::vector<std::string>& faults) {
    const int32_t w = k.width;
    const int32_t h = k.height;
    const int32_t p = k.pitch;
    const size_t count = static_cast<size_t>(p) * static_cast<size_t>(h);
    auto fault = [&](const std::string& what) { faults.push_back(k.name + ": " + what); };

    GuardedImage edit(count, k.image_offset);
    GuardedImage temp(count, k.image_offset);
    // Both images are filled over the whole pitch before FillImage overwrites the visible columns
    // of edit, so the padding keeps a known pattern; in the other order the frame itself would be
    // lost. Only temp takes the caller's salt.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < p; ++c) {
            edit.data()[static_cast<size_t>(r) * p + c] = Untouchable(c, r, 0x1234567u);
            temp.data()[static_cast<size_t>(r) * p + c] = Untouchable(c, r, temp_salt);
        }
    FillImage(k, edit.data());
    const std::vector<Pixel> edit_before = edit.Copy();
    const std::vector<Pixel> temp_before = temp.Copy();

    // The filter may change this record, so the checks below read it again after the call and
    // compare it with the local copies of size, pitch and pointers.
    FrameCall frame{edit.data(), temp.data(), w, h, p};
    Outcome out;
    out.result = calls.process_frame(frame);

    if (!edit.GuardsIntact()) fault("bytes around the edit image were written");
    if (!temp.GuardsIntact()) fault("bytes around the temp image were written");
    if (out.result != k.expect_result)
        fault("returned " + std::to_string(out.result) + ", expected " +
              std::to_string(k.expect_result));

    // These follow the buffers, not the pointers in the record: after an exchange the result is in
    // temp_after, although frame.edit points at it.
    const std::vector<Pixel> edit_after = edit.Copy();
    const std::vector<Pixel> temp_after = temp.Copy();
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = w; c < p; ++c) {
            const size_t i = static_cast<size_t>(r) * p + c;
            if (!Same(edit_after[i], edit_before[i]) || !Same(temp_after[i], temp_before[i])) {
                fault("pixel " + std::to_string(c) + " of row " + std::to_string(r) +
                      ", past the width, was written");
                // Ends the outer loop too, so one stray write is reported once and not for each
                // row.
                r = h;
                break;
            }
        }
    if (frame.pitch != p) fault("the row pitch was changed");

    const bool same_pointers = frame.edit == edit.data() && frame.temp == temp.data();
    // Both pointers must have crossed. Two pointers to the same image, or one to foreign memory,
    // count as neither kept nor exchanged.
    out.exchanged = frame.edit == temp.data() && frame.temp == edit.data();
    const std::vector<Pixel>* result_image = &edit_after;
    if (out.result == 0) {
        if (!same_pointers || frame.width != w || frame.height != h)
            fault("a refused frame left its record changed");
        bool untouched = true;
        // Compares both images over the full pitch: refusing a frame means that not even temp was
        // used as scratch space.
        for (size_t i = 0; i < count; ++i)
            untouched = untouched && Same(edit_after[i], edit_before[i]) &&
                        Same(temp_after[i], temp_before[i]);
        if (!untouched) fault("a refused frame had an image written");
    } else {
        if (frame.width != w || frame.height != h) fault("width or height not restored");
        if (!same_pointers && !out.exchanged) fault("image pointers neither kept nor exchanged");
        if (k.settings.range_display != 0 && !same_pointers)
            fault("range display exchanged the images");
        const Rect work = WorkRect(k);
        // Frames smaller than the minimum without any margins are expected to return 1 with
        // nothing processed, so an exchange is demanded only when both sides of the rectangle are
        // long enough.
        const bool processable = work.right - work.left >= zz::kMinWorkSide &&
                                 work.bottom - work.top >= zz::kMinWorkSide;
        if (k.settings.range_display == 0 && processable && !out.exchanged)
            fault("a processed frame came back without the images exchanged");
        if (out.exchanged) result_image = &temp_after;
    }

    // Drops the padding, so from here on rows are w pixels apart and not p, and the hash does not
    // depend on the pitch.
    out.image.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            out.image.push_back((*result_image)[static_cast<size_t>(r) * p + c]);

    // What the frame contract fixes about the result image itself.
    if (out.result == 1) {
        const Rect work = WorkRect(k);
        // When a frame was accepted but not exchanged, as a tiny one may be, the pixels inside the
        // rectangle are not judged here; they still go into the hash, and those outside must be
        // unchanged.
        const bool processed = k.settings.range_display == 0 && out.exchanged;
        // The first breach is reported, with its place.
        auto at = [](int32_t c, int32_t r) {
            return " at (" + std::to_string(c) + ", " + std::to_string(r) + ")";
        };
        bool reported = false;
        for (int32_t r = 0; r < h && !reported; ++r)
            for (int32_t c = 0; c < w && !reported; ++c) {
                const Pixel& in = edit_before[static_cast<size_t>(r) * p + c];
                const Pixel& got = out.image[static_cast<size_t>(r) * w + c];
                const char* breach = nullptr;
                if (!work.Contains(c, r)) {
                    if (!Same(got, in)) breach = "pixel outside the processed rectangle changed";
                } else if (k.settings.range_display != 0) {
                    // The casts wrap modulo 65536, and the filter is held to the same: y = -32768
                    // gives 36864, stored as -28672, and cb = -32768 stays -32768.
                    const Pixel inverted{static_cast<int16_t>(4096 - in.y),
                                         static_cast<int16_t>(-in.cb),
                                         static_cast<int16_t>(-in.cr)};
                    if (!Same(got, inverted)) breach = "range display did not invert";
                } else if (processed) {
                    // The outermost rows and columns of the rectangle must carry the input luma
                    // exactly, while inside them only the limits are checked; the values
                    // themselves are pinned by the hash. Chroma is compared first, as it must
                    // survive in both.
                    const bool ring = c == work.left || c == work.right - 1 || r == work.top ||
                                      r == work.bottom - 1;
                    if (got.cb != in.cb || got.cr != in.cr)
                        breach = "chroma changed";
                    else if (ring && got.y != in.y)
                        breach = "outer ring not copied";
                    else if (!ring && (got.y < zz::kWarpLumaMin || got.y > zz::kWarpLumaMax))
                        breach = "luma outside the warp's limits";
                }
                if (breach != nullptr) {
                    fault(breach + at(c, r));
                    reported = true;
                }
            }
    }
    return out;
}

// The order of the fields is part of the value, so changing it changes every recorded hash. Name,
// pitch and settings are left out, which lets two cases be compared through same_as on their
// results alone.
uint64_t HashOutcome(const Outcome& o, const Case& k) {
    Fnv1a f;
    f.U32(static_cast<uint32_t>(o.result));
    f.Byte(o.exchanged ? 1 : 0);
    f.U32(static_cast<uint32_t>(k.width));
    f.U32(static_cast<uint32_t>(k.height));
    for (const Pixel& px : o.image) {
        f.U16(static_cast<uint16_t>(px.y));
        f.U16(static_cast<uint16_t>(px.cb));
        f.U16(static_cast<uint16_t>(px.cr));
    }
    return f.value;
}

// --- The table -----------------------------------------------------------------------------------

constexpr Settings kDefaults{{128, 3, 128, -6, 0, 0, 0, 0}, 0};

struct Builder {
    std::vector<Case> cases;

    // The reference points into the vector and is good only until the next Add, which may move the
    // cases. Set further fields on it at once.
    Case& Add(std::string name, int32_t w, int32_t h, int32_t pitch, Content content,
              Settings s = kDefaults, int32_t expect = 1) {
        // The seed follows from the position in the table, 17 for the first case and 7936 for the
        // second. A case inserted in the middle therefore changes the seeds of those after it, and
        // so the content and hashes of those that use theirs.
        cases.push_back(Case{std::move(name), w, h, pitch, content,
                             static_cast<uint32_t>(cases.size() * 7919u + 17u), s, expect, "", 0});
        return cases.back();
    }
};

// Works on a copy of s. The range display flag is overwritten even when the argument is omitted,
// so a caller that wants to keep it must pass it on, as Margins does.
Settings With(Settings s, std::initializer_list<std::pair<TrackIndex, int32_t>> changes,
              int32_t range_display = 0) {
    for (const auto& [i, v] : changes)
        s.track[i] = v;
    s.range_display = range_display;
    return s;
}

// The order is top, bottom, left, right, unlike Rect's left, top, right, bottom.
Settings Margins(int32_t top, int32_t bottom, int32_t left, int32_t right, Settings s = kDefaults) {
    return With(s, {{kTop, top}, {kBottom, bottom}, {kLeft, left}, {kRight, right}},
                s.range_display);
}

std::vector<Case> BuildCases() {
    Builder b;
    // Leaves "cubic" at its default of -6, so cases built on it that vary "cubic" change that one
    // value only.
    const Settings strong = With(kDefaults, {{kDepth, 255}, {kBlur, 1}, {kBump, 255}});

    // The photograph at the defaults and at each setting's range ends.
    b.Add("photo_default", 192, 128, 192, Content::kPhoto);
    b.Add("photo_pitch203_offset2", 192, 128, 203, Content::kPhoto).image_offset = 2;
    b.Add("photo_strong", 192, 128, 200, Content::kPhoto, strong);
    b.Add("photo_depth0", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kDepth, 0}}));
    b.Add("photo_depth1", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kDepth, 1}}));
    b.Add("photo_depth255", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kDepth, 255}}));
    b.Add("photo_blur1", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBlur, 1}}));
    b.Add("photo_blur9", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBlur, 9}}));
    b.Add("photo_blur0", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBlur, 0}}));
    b.Add("photo_bump0", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBump, 0}}));
    b.Add("photo_bump1", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBump, 1}}));
    b.Add("photo_bump255", 192, 128, 192, Content::kPhoto, With(kDefaults, {{kBump, 255}}));
    for (int32_t cubic : {-50, -6, 0, 2, 50}) {
        b.Add("photo_cubic" + std::to_string(cubic), 192, 128, 196, Content::kPhoto,
              With(strong, {{kCubic, cubic}}));
    }
    // Back at -6 after other values: the rebuilt weights are the ones built at module load.
    b.Add("photo_default_again", 192, 128, 192, Content::kPhoto).same_as = "photo_default";
    // Add has given this case a seed of its own, which would move the crop and redraw the chroma;
    // with the first case's seed the input is the same and the hashes must agree.
    b.cases.back().seed = b.cases.front().seed;

    // Margins: the border is copied, the rest processed; boundaries of the 4 x 4 minimum.
    b.Add("photo_margins", 192, 128, 200, Content::kPhoto, Margins(9, 13, 17, 6));
    b.Add("photo_left10", 192, 128, 197, Content::kPhoto, Margins(0, 0, 10, 0));
    b.Add("photo_top_only", 192, 128, 192, Content::kPhoto, Margins(30, 0, 0, 0));
    b.Add("photo_right_bottom", 192, 128, 192, Content::kPhoto, Margins(0, 21, 0, 33));
    // 48 - 20 - 24 leaves exactly 4 rows. The next case takes one more row from the bottom and
    // expects a refusal; the two after it do the same with columns.
    b.Add("rows_4_remain", 64, 48, 71, Content::kVideoNoise, Margins(20, 24, 3, 5));
    b.Add("rows_3_refused", 64, 48, 71, Content::kVideoNoise, Margins(20, 25, 3, 5), 0);
    b.Add("cols_4_remain", 64, 48, 71, Content::kVideoNoise, Margins(2, 7, 31, 29));
    b.Add("cols_3_refused", 64, 48, 71, Content::kVideoNoise, Margins(2, 7, 31, 30), 0);
    b.Add("exactly_4x4_remain", 64, 48, 64, Content::kFullNoise, Margins(22, 22, 30, 30));
    b.Add("margins_256_remain_8x8", 520, 520, 523, Content::kPhoto, Margins(256, 256, 256, 256));
    // The width is 515 - 512 = 3 while 88 rows remain: one short side is enough for a refusal.
    b.Add("margins_256_refused", 515, 600, 515, Content::kPhoto, Margins(256, 256, 256, 256), 0);
    b.Add("top_256_remain_4rows", 40, 260, 40, Content::kVideoNoise, Margins(256, 0, 0, 0));
    b.Add("small_rows_3_refused", 7, 6, 9, Content::kVideoNoise, Margins(1, 2, 0, 0), 0);
    b.Add("tiny_3x3_margin_refused", 3, 3, 5, Content::kVideoNoise, Margins(0, 0, 1, 0), 0);

    // Range display: inverted inside the margins, nothing exchanged; refused like any frame.
    const Settings range = With(kDefaults, {}, 1);
    b.Add("range_display_whole", 96, 64, 101, Content::kFullNoise, range);
    b.Add("range_display_margins", 192, 128, 199, Content::kPhoto, Margins(5, 8, 11, 3, range));
    b.Add("range_display_extremes", 33, 20, 40, Content::kExtremes, Margins(2, 2, 2, 2, range));
    b.Add("range_display_refused", 64, 48, 64, Content::kPhoto, Margins(40, 5, 0, 0, range), 0);

    // Frames under 4 x 4 with no margins, and the smallest ones that are processed.
    struct Size {
        int32_t width, height, pitch;
    };
    const Size tiny[] = {{1, 1, 1}, {1, 7, 3}, {7, 1, 7}, {2, 2, 5}, {3, 3, 3},  {3, 9, 8},
                         {9, 3, 9}, {4, 4, 4}, {4, 5, 9}, {5, 4, 5}, {4, 17, 6}, {17, 4, 17}};
    // All of these expect a result of 1, the default in Add, including those under 4 x 4: without
    // margins a small frame is accepted, not refused.
    for (const Size& t : tiny) {
        b.Add("tiny_" + std::to_string(t.width) + "x" + std::to_string(t.height), t.width, t.height,
              t.pitch, Content::kFullNoise, strong);
    }
    b.Add("tiny_3x3_range_display", 3, 3, 4, Content::kFullNoise, range);

    // Fewer rows or columns than worker threads, and band edges across the frame.
    b.Add("few_rows", 200, 5, 203, Content::kVideoNoise, strong);
    b.Add("few_columns", 5, 200, 5, Content::kVideoNoise, strong);
    b.Add("odd_size", 61, 37, 66, Content::kPhoto, strong).image_offset = 6;

    // Generated content over the whole range of every component.
    b.Add("full_noise_default", 96, 64, 100, Content::kFullNoise);
    b.Add("full_noise_strong_cubic-50", 96, 64, 96, Content::kFullNoise,
          With(strong, {{kCubic, -50}}));
    b.Add("full_noise_strong_cubic50", 96, 64, 96, Content::kFullNoise,
          With(strong, {{kCubic, 50}}));
    b.Add("extremes_default", 64, 48, 64, Content::kExtremes);
    b.Add("extremes_strong_cubic-50", 64, 48, 67, Content::kExtremes,
          With(strong, {{kCubic, -50}}));
    b.Add("extremes_bump0", 64, 48, 67, Content::kExtremes, With(kDefaults, {{kBump, 0}}));
    b.Add("video_noise_default", 128, 72, 128, Content::kVideoNoise);
    b.Add("video_noise_strong", 128, 72, 131, Content::kVideoNoise, strong);
    b.Add("gradient_default", 128, 96, 128, Content::kGradient);
    b.Add("gradient_depth255_blur9", 128, 96, 130, Content::kGradient,
          With(kDefaults, {{kDepth, 255}, {kBlur, 9}}));
    b.Add("edges_default", 120, 90, 120, Content::kEdges);
    b.Add("edges_strong", 120, 90, 125, Content::kEdges, strong);
    b.Add("edges_cubic50_bump255", 120, 90, 120, Content::kEdges,
          With(kDefaults, {{kCubic, 50}, {kBump, 255}}));

    // Every "cubic" value, each on a frame whose warp uses every 1/256 fraction in both
    // directions with little clamping, so that every entry of the weight table shows in the
    // result (zz_cases --probe checks that it does).
    for (int32_t cubic = -50; cubic <= 50; ++cubic) {
        Case& k = b.Add("probe_cubic" + std::to_string(cubic), 192, 128, 192, Content::kProbe,
                        With(strong, {{kCubic, cubic}}));
        // One seed for all 101 values gives them the same image, so their results can differ only
        // through "cubic".
        k.seed = 4242;
    }
    return b.cases;
}

}  // namespace

// Built on the first call and kept for the rest of the program, so references to the cases stay
// valid.
const std::vector<Case>& FrameCases() {
    static const std::vector<Case> cases = BuildCases();
    return cases;
}

RunReport RunCases(const std::vector<Case>& cases, const FilterCalls& calls) {
    RunReport report;
    std::map<std::string, uint64_t> by_name;
    bool first = true;
    int32_t cubic_told = 0;
    for (const Case& k : cases) {
        calls.set_settings(k.settings);
        // The callback is made for the first case and then only when "cubic" differs from the
        // value last told. Other settings reach the filter through set_settings alone, so the run
        // also shows that they need no callback.
        if (first || k.settings.track[kCubic] != cubic_told) {
            const int32_t r = calls.update_filter();
            if (r != 1)
                report.faults.push_back(k.name + ": settings-changed callback returned " +
                                        std::to_string(r));
            // Recorded even if the callback failed, so it is not repeated for following cases with
            // the same value.
            cubic_told = k.settings.track[kCubic];
            first = false;
        }
        // Twice, with different incoming temp content: the result must not depend on it, which
        // also shows that every pixel of the image handed back was written.
        const Outcome a = RunOnce(k, calls, 0x55aa55aau, report.faults);
        const Outcome b = RunOnce(k, calls, 0x0f0f1234u, report.faults);
        // Both images hold width x height pixels of the same case, so one index serves both. A
        // contract breach that occurs in both runs appears twice in the faults.
        bool same = a.result == b.result && a.exchanged == b.exchanged;
        for (size_t i = 0; same && i < a.image.size(); ++i)
            same = Same(a.image[i], b.image[i]);
        if (!same) report.faults.push_back(k.name + ": result depends on the temp image's content");

        const uint64_t hash = HashOutcome(a, k);
        // The case named must come earlier in the table, since only hashes already recorded can be
        // found; an unknown name is reported as a difference.
        if (!k.same_as.empty()) {
            const auto it = by_name.find(k.same_as);
            if (it == by_name.end() || it->second != hash)
                report.faults.push_back(k.name + ": differs from " + k.same_as);
        }
        by_name[k.name] = hash;
        // Added even when the case had faults, so the results keep the order and number of the
        // cases.
        report.results.push_back(CaseResult{k.name, a.result, hash});
    }
    return report;
}

std::string FormatLine(const CaseResult& r) {
    // Sixteen hexadecimal digits and the terminating zero. Leading zeros are kept, so the column
    // has a fixed width and lines can be compared as text.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.hash));
    return r.name + " " + std::to_string(r.result) + " " + hash;
}

// Expects 256 rows of four weights and hashes them row by row, so two weights that change places
// alter the line.
std::string FormatTableLine(int32_t cubic, const int32_t (*entries)[4]) {
    Fnv1a f;
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t k = 0; k < 4; ++k)
            f.U32(static_cast<uint32_t>(entries[i][k]));
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(f.value));
    // The dash stands where FormatLine prints the result, which keeps three fields separated by
    // spaces in both kinds of line.
    return "weights_cubic" + std::to_string(cubic) + " - " + hash;
}

}  // namespace zzcases
