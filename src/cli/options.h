// The command line: one option per setting of the filter, named after its track bar, with the
// same defaults and ranges as in the editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/limits.h"
#include "pipeline/settings.h"

namespace zz::cli {

struct Options {
    std::string input;
    std::string output;
    std::string compare;  // empty: no comparison picture
    int32_t track[kTrackCount] = {};
    bool range_display = false;
    int32_t threads = 0;      // 0: one per hardware thread
    uint32_t cpu_mask = ~0u;  // the instruction-set levels the kernels may use
    bool quiet = false;
    bool force = false;  // replace read-only output files
    // Pictures and frames of more pixels are refused before they are decoded.
    int64_t max_pixels = kDefaultMaxPixels;
};

// Fills options from argv. Returns an exit status when the command should stop here: 0 after
// --help or --version (printed on stdout), 2 after a usage error (reported on stderr).
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

// The message for margins that leave less than the least work rectangle (kMinWorkSide on each
// side) of a width x height frame; empty when they leave enough.
std::string CheckMargins(const Options& options, int32_t width, int32_t height);

// The least work rectangle as the messages write it: "4x4".
std::string MinWorkRectText();

}  // namespace zz::cli
