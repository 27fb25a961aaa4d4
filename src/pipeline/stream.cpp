#include "pipeline/stream.h"

#include <cstring>

#include "pipeline/bump_blur.h"
#include "pipeline/bump_map.h"
#include "pipeline/settings.h"
#include "pipeline/warp.h"

namespace zz {

namespace {

// Rows a blur pass keeps: its column kernel reads 5 consecutive rows of the row pass's output.
constexpr int32_t kRing = 5;
// The relief rows the warp keeps: r - 1, r and r + 1.
constexpr int32_t kFinalRing = 3;

int32_t StreamPasses(const FramePlan& plan) {
    return plan.blur_passes < 0
               ? 0
               : (plan.blur_passes > kMaxBlurPasses ? kMaxBlurPasses : plan.blur_passes);
}

int32_t ScratchRows(int32_t passes) {
    // A ring per pass; one row each for the raw relief, the column pass's output on its way to
    // the next pass, and the warp's output; the final ring.
    return kRing * passes + 3 + kFinalRing;
}

// One band's pass through the relief and the warp. Rows move up the levels as soon as what they
// need is there, so that every ring is read before it wraps.
struct BandStream {
    const FramePlan& plan;
    const StreamIo& io;
    const int16_t* luma;
    int32_t k;
    int32_t passes;
    int16_t* ring[kMaxBlurPasses + 1] = {};  // pass p's kRing rows at ring[p]
    int16_t* raw = nullptr;                  // the relief row of the bump map
    int16_t* carry = nullptr;                // a column pass's row on its way to the next pass
    int16_t* final_rows[kFinalRing] = {};
    int16_t* out = nullptr;
    // Per pass: the last relief row it must give (its column pass's output), the next one, and
    // the newest row in its ring.
    int32_t hi[kMaxBlurPasses + 1] = {};
    int32_t next[kMaxBlurPasses + 1] = {};
    int32_t have[kMaxBlurPasses + 1] = {};
    int32_t newest_final = -1;
    int32_t next_warp = 0;
    int32_t last_warp = 0;

    const int16_t* LumaRow(int32_t r) const { return luma + r * plan.stride; }
    int16_t* RingRow(int32_t pass, int32_t r) const {
        return ring[pass] + (r % kRing) * plan.stride;
    }

    // Where row r of what pass `pass` smooths is made: a row that the pass takes in at once, or,
    // past the last pass, the ring the warp reads.
    int16_t* InputRow(int32_t pass, int32_t r, int16_t* passing) const {
        return pass > passes ? final_rows[r % kFinalRing] : passing;
    }

    // Row r of the relief before any blur.
    void Raw(int32_t r) {
        const int32_t h = plan.height;
        int16_t* dst = InputRow(1, r, raw);
        if (r == 0 || r == h - 1) {
            std::memset(dst, 0, sizeof(int16_t) * static_cast<size_t>(plan.width));
        } else {
            BuildBumpRow(plan, dst, LumaRow(r - 1), LumaRow(r), LumaRow(r + 1));
        }
        Feed(1, r, dst);
    }

    // Row r of what pass `pass` smooths (the raw relief, or the previous pass's output).
    void Feed(int32_t pass, int32_t r, const int16_t* row) {
        if (pass > passes) {
            Final(r);
            return;
        }
        BlurRow(plan, RingRow(pass, r), row);
        have[pass] = r;
        const int32_t h = plan.height;
        while (next[pass] <= hi[pass]) {
            const int32_t j = next[pass];
            const int32_t below = j + 2 < h - 1 ? j + 2 : h - 1;
            if (below > have[pass]) return;
            next[pass] = j + 1;
            int16_t* dst = InputRow(pass + 1, j, carry);
            BlurVerticalRow(plan, dst, j, h, plan.width,
                            [&](int32_t i) -> const int16_t* { return RingRow(pass, i); });
            Feed(pass + 1, j, dst);
        }
    }

    // Row r of the relief the warp reads is in its ring.
    void Final(int32_t r) {
        newest_final = r;
        while (next_warp <= last_warp && next_warp + 1 <= newest_final) {
            const int32_t w_row = next_warp++;
            const int16_t* const relief[3] = {final_rows[(w_row - 1) % kFinalRing],
                                              final_rows[w_row % kFinalRing],
                                              final_rows[(w_row + 1) % kFinalRing]};
            WarpRow(plan, out, luma, relief, w_row);
            io.store(io.host, k, w_row, out, LumaRow(w_row));
        }
    }
};

}  // namespace

size_t StreamScratchElements(const FramePlan& plan) {
    return static_cast<size_t>(ScratchRows(StreamPasses(plan))) * static_cast<size_t>(plan.stride);
}

void StreamLoad(const FramePlan& plan, const StreamIo& io, int16_t* luma, int32_t k, int32_t n) {
    const Band band = TakeBand(k, n, plan.height);
    if (band.last >= band.first) io.load(io.host, plan, luma, band.first, band.last);
}

void StreamWarp(const FramePlan& plan, const StreamIo& io, const int16_t* luma, int16_t* scratch,
                int32_t k, int32_t n) {
    const int32_t w = plan.width;
    const int32_t h = plan.height;
    const Band band = TakeBand(k, n, h);
    if (band.last < band.first) return;
    const auto pass_through = [&](int32_t r) {
        const int16_t* row = luma + r * plan.stride;
        io.store(io.host, k, r, row, row);
    };
    if (w < kMinWorkSide || h < kMinWorkSide) {
        // No window fits: the frame goes back as it came.
        for (int32_t r = band.first; r <= band.last; ++r)
            pass_through(r);
        return;
    }
    const int32_t first_warp = band.first > 1 ? band.first : 1;
    const int32_t last_warp = band.last < h - 2 ? band.last : h - 2;
    if (band.first == 0) pass_through(0);
    if (first_warp <= last_warp) {
        const int32_t passes = StreamPasses(plan);
        BandStream s{plan, io, luma, k, passes};
        int16_t* row = scratch;
        const auto take = [&] {
            int16_t* r = row;
            row += plan.stride;
            return r;
        };
        for (int32_t p = 1; p <= passes; ++p) {
            s.ring[p] = row;
            row += kRing * plan.stride;
        }
        s.raw = take();
        s.carry = take();
        s.out = take();
        for (int16_t*& f : s.final_rows)
            f = take();
        // The relief rows each pass must give: the warp needs first_warp - 1 .. last_warp + 1
        // of the last, and each pass needs 2 more on either side from the pass before it.
        int32_t lo = first_warp - 1;
        int32_t hi = last_warp + 1;
        for (int32_t p = passes; p >= 1; --p) {
            s.next[p] = lo;
            s.hi[p] = hi;
            s.have[p] = -1;
            lo = lo - 2 > 0 ? lo - 2 : 0;
            hi = hi + 2 < h - 1 ? hi + 2 : h - 1;
        }
        s.next_warp = first_warp;
        s.last_warp = last_warp;
        for (int32_t r = lo; r <= hi; ++r)
            s.Raw(r);
    }
    if (band.last == h - 1) pass_through(h - 1);
}

}  // namespace zz
