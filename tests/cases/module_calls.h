// How a host built on the module's own records runs the frame cases: the settings into its track
// and check values, each frame through a FrameInfo and back, and every way of running them held
// to the first. The native embedded host and the 32-bit program that links the module's code
// share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cubic_table_lines.h"
#include "frame_cases.h"
#include "host/records.h"
#include "pipeline/settings.h"

namespace zzcases {

static_assert(sizeof(Pixel) == sizeof(zz::YcPixel));

inline FilterCalls ModuleCalls(int32_t* track, int32_t* check,
                               std::function<int32_t()> update_filter,
                               std::function<int32_t(zz::FrameInfo*)> process_frame) {
    FilterCalls calls;
    calls.set_settings = [track, check](const Settings& s) {
        for (int i = 0; i < zz::kTrackCount; ++i)
            track[i] = s.track[i];
        check[zz::kCheckRangeDisplay] = s.range_display;
    };
    calls.update_filter = std::move(update_filter);
    calls.process_frame = [process = std::move(process_frame)](FrameCall& f) {
        zz::FrameInfo info{};
        info.edit = reinterpret_cast<zz::YcPixel*>(f.edit);
        info.temp = reinterpret_cast<zz::YcPixel*>(f.temp);
        info.width = f.width;
        info.height = f.height;
        info.pitch = f.pitch;
        const int32_t result = process(&info);
        f.edit = reinterpret_cast<Pixel*>(info.edit);
        f.temp = reinterpret_cast<Pixel*>(info.temp);
        f.width = info.width;
        f.height = info.height;
        f.pitch = info.pitch;
        return result;
    };
    return calls;
}

// One way of running the cases (threads, kernel level): its name in messages, and the run.
struct CaseRun {
    std::string label;
    std::function<RunReport()> run;
};

// Runs the cases every way, holds each way's lines to the first way's, and prints those and then
// the weight-table lines; faults and differences go to standard error. Returns the exit status.
inline int RunEveryWay(const std::vector<CaseRun>& ways) {
    bool ok = true;
    std::vector<std::string> reference;
    for (const CaseRun& way : ways) {
        const RunReport report = way.run();
        for (const std::string& f : report.faults) {
            std::fprintf(stderr, "%s (%s)\n", f.c_str(), way.label.c_str());
            ok = false;
        }
        std::vector<std::string> lines;
        for (const CaseResult& r : report.results)
            lines.push_back(FormatLine(r));
        if (reference.empty()) {
            reference = lines;
            continue;
        }
        for (size_t i = 0; i < lines.size() || i < reference.size(); ++i) {
            const std::string want = i < reference.size() ? reference[i] : "(no line)";
            const std::string got = i < lines.size() ? lines[i] : "(no line)";
            if (got == want) continue;
            std::fprintf(stderr, "%s: %s gives %s\n", want.c_str(), way.label.c_str(), got.c_str());
            ok = false;
        }
    }
    for (const std::string& line : reference)
        std::printf("%s\n", line.c_str());
    PrintCubicTableLines();
    return ok ? 0 : 1;
}

}  // namespace zzcases
