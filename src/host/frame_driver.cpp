#include "host/frame_driver.h"

#include <cstddef>
#include <cstring>

#include "host/module_state.h"
#include "host/planes.h"
#include "host/stages.h"
#include "pipeline/plan.h"
#include "pipeline/range_display.h"

namespace zz {

namespace {

void CopyRowBytes(YcPixel* dst, const YcPixel* src, int32_t pixels) {
    if (pixels > 0) std::memcpy(dst, src, sizeof(YcPixel) * static_cast<size_t>(pixels));
}

// Everything outside the WorkRect goes to the temp image unchanged; pixels w..p-1 stay untouched.
void CopyBorder(const YcPixel* edit, YcPixel* temp, int32_t w, int32_t h, ptrdiff_t p, int32_t top,
                int32_t bottom, int32_t left, int32_t right) {
    for (int32_t r = 0; r < h; ++r) {
        const YcPixel* src = edit + r * p;
        YcPixel* dst = temp + r * p;
        if (r < top || r >= h - bottom) {
            CopyRowBytes(dst, src, w);
        } else {
            CopyRowBytes(dst, src, left);
            CopyRowBytes(dst + (w - right), src + (w - right), right);
        }
    }
}

}  // namespace

ZZ_ENTRY void ZZ_CDECL InvertRange(int32_t k, int32_t n, void* table, void* frame) {
    (void)table;
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const Band band = TakeBand(k, n, f->height);
    for (int32_t r = band.first; r <= band.last; ++r) {
        YcPixel* px = f->edit + r * static_cast<ptrdiff_t>(f->pitch);
        for (int32_t c = 0; c < f->width; ++c) {
            px[c].y = InvertedLuma(px[c].y);
            px[c].cb = InvertedChroma(px[c].cb);
            px[c].cr = InvertedChroma(px[c].cr);
        }
    }
}

ZZ_ENTRY int32_t ZZ_CDECL ProcessFrame(FilterTable* table, FrameInfo* frame) {
    const int32_t w = frame->width;
    const int32_t h = frame->height;
    const ptrdiff_t p = frame->pitch;
    YcPixel* const edit = frame->edit;
    YcPixel* const temp = frame->temp;
    PlaneStride = StrideFor(w);

    const int32_t* track = table->track_values;
    WorkRect rect;
    if (!WorkRectFor(w, h, track, &rect)) return 0;
    if (rect.width != w || rect.height != h) {
        CopyBorder(edit, temp, w, h, p, rect.top, h - rect.top - rect.height, rect.left,
                   w - rect.left - rect.width);
        frame->edit = edit + rect.top * p + rect.left;
        frame->temp = temp + rect.top * p + rect.left;
        frame->width = rect.width;
        frame->height = rect.height;
    }
    auto restore = [&] {
        frame->edit = edit;
        frame->temp = temp;
        frame->width = w;
        frame->height = h;
    };
    const ExecMultiThreadFn exec = table->host_services->exec_multi_thread;

    if (table->check_values[kCheckRangeDisplay] != 0) {
        exec(InvertRange, table, frame);
        restore();
        return 1;
    }

    // Only a frame under the least work rectangle with no margins gets here smaller than that:
    // there is no window to resample, so it goes back as it came.
    if (frame->width < kMinWorkSide || frame->height < kMinWorkSide) {
        restore();
        return 1;
    }

    // All three planes are obtained before any stage runs, so that a failure leaves nothing
    // half-done: free what was obtained, hand the frame back as it came, report failure.
    const size_t bytes =
        sizeof(int16_t) * static_cast<size_t>(PlaneStride) * static_cast<size_t>(frame->height);
    int16_t* const luma = AllocPlane(bytes);
    int16_t* const bump = luma ? AllocPlane(bytes) : nullptr;
    int16_t* const scratch = bump ? AllocPlane(bytes) : nullptr;
    if (scratch == nullptr) {
        FreePlane(bump);
        FreePlane(luma);
        restore();
        return 0;
    }

    StageContext context{table, frame};
    exec(ExtractLuma, &context, luma);
    PlanePair bump_from_luma{bump, luma};
    exec(BuildBumpMap, &context, &bump_from_luma);

    PlanePair bump_and_scratch{bump, scratch};
    RunBlurPasses(exec, frame, &bump_and_scratch, track[kTrackBlur]);
    FreePlane(scratch);

    PlanePair relief_and_luma{bump, luma};
    exec(WarpLuma, &context, &relief_and_luma);

    frame->edit = temp;
    frame->temp = edit;
    frame->width = w;
    frame->height = h;
    FreePlane(bump);
    FreePlane(luma);
    return 1;
}

}  // namespace zz
