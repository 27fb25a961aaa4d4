// The filter on an interleaved picture of 8- or 16-bit samples, in place: photographs in the
// command, the object's RGBA image in the AviUtl2 plugin. Every host that has such a picture
// goes through these, by the filter record (runner/filter.h), so they give the same pixels for
// the same picture and settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/kernels.h"
#include "pipeline/plan.h"
#include "pipeline/settings.h"
#include "pipeline/stream.h"

namespace zz {

struct Picture {
    void* samples = nullptr;  // row after row, no padding; 16-bit samples in host order
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int32_t bits = 8;      // 8 or 16
};

// Whether the adapters take this layout (of any size).
constexpr bool PictureLayoutKnown(const Picture& p) {
    return p.samples != nullptr && p.channels >= 1 && p.channels <= 4 &&
           (p.bits == 8 || p.bits == 16);
}

// One row's bytes, and the whole picture's, of a known layout and sides of 0 or more.
constexpr size_t PictureRowBytes(const Picture& p) {
    return static_cast<size_t>(p.width) * static_cast<size_t>(p.channels) *
           static_cast<size_t>(p.bits / 8);
}
constexpr size_t PictureBytes(const Picture& p) {
    return PictureRowBytes(p) * static_cast<size_t>(p.height);
}

// The engine's host for the rectangle of a picture: each row's luma from its pixels, and the
// change of each result row back into its colour samples (alpha is never touched).
struct PictureRows {
    Picture& picture;
    WorkRect rect;
    const Kernels& kernels;
    // When set, the picture's pixels come from here (a picture of the same layout that does not
    // overlap it): luma is loaded from it, and each row of the rectangle, whole, is copied into
    // the picture just before its change is stored there, on the band's worker, so that the
    // picture's rows are written once and while they are in the processor's cache. (The stream
    // stores every row of the rectangle once, those it leaves alone too.) Rows above and below
    // the rectangle are the caller's to copy.
    const void* source = nullptr;

    // The streamed frame's rows of this picture, for as long as this lives.
    StreamIo Io();
};

// Range display, in place: inside the rectangle, each pixel's (y, cb, cr) on the filter's scale
// (BT.601 colour differences), inverted as range_display.h has it, and the change taken back to
// the samples. Alpha is never touched, nor anything outside the rectangle.
void InvertPictureRect(Picture& picture, const WorkRect& rect);

}  // namespace zz
