// A YUV4MPEG2 stream through the filter. Three threads overlap: one reads the next frame and maps
// it to the module's pixels, the calling thread runs the module on the current one (on the
// host's worker pool), one maps the previous result back and writes it. So a stream runs at the
// filter's own speed as long as reading and writing keep up.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/byte_io.h"
#include "cli/progress.h"
#include "cli/safe_output.h"
#include "cli/y4m.h"
#include "embedded/embedded_host.h"

namespace zz::cli {

struct VideoResult {
    int64_t frames = 0;
    // With capture: the frame that changed most, as read and as written.
    std::vector<uint8_t> most_changed_before;
    std::vector<uint8_t> most_changed_after;
};

// Writes the header line unchanged, then every frame. Throws FormatError for bad data (the
// caller names the input), FileError or PipeClosed for the output.
VideoResult FilterVideo(ByteSource& input, FdSource* cancellable, const Y4mHeader& header,
                        EmbeddedHost& host, OutputFile& output, ProgressLine& progress,
                        bool capture);

}  // namespace zz::cli
