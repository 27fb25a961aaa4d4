// A YUV4MPEG2 stream through the filter. Three threads overlap: one reads the next frame, the
// calling thread filters the current one in place on the workers (its luma plane mapped into the
// engine and the change mapped back; chroma and alpha are left alone, but for range display,
// which inverts chroma too), one writes the one before. So a stream runs at the filter's own
// speed as long as reading and writing keep up.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/byte_io.h"
#include "cli/progress.h"
#include "cli/safe_output.h"
#include "cli/y4m.h"
#include "runner/filter.h"

namespace zz::cli {

struct VideoResult {
    int64_t frames = 0;
    // With capture: the frame that changed most, as read and as written.
    std::vector<uint8_t> most_changed_before;
    std::vector<uint8_t> most_changed_after;
};

// Writes the header line unchanged, then every frame. Throws FormatError for bad data (the
// caller names the input), FileError or PipeClosed for the output.
// The filter record runs with its settings.
VideoResult FilterVideo(ByteSource& input, FdSource* cancellable, const Y4mHeader& header,
                        Filter& filter, OutputFile& output, ProgressLine& progress, bool capture);

}  // namespace zz::cli
