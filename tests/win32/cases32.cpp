// The frame cases through the module's code linked straight into a 32-bit program, on every
// kernel level down to the plain per-sample code, which the module itself only runs on a
// processor without SSSE3 and so never under the wine test host on this machine. The service
// runs the thread bodies one after another: the bands, not the threads, decide the result.
// Prints the same lines as the native zz_cases.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_cases.h"
#include "host/module_state.h"
#include "host/records.h"
#include "module_calls.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/cubic_table.h"

namespace {

int32_t g_thread_count = 1;

int32_t ZZ_CDECL RunBodiesInTurn(zz::ThreadBody body, void* first, void* second) {
    for (int32_t i = 0; i < g_thread_count; ++i)
        body(i, g_thread_count, first, second);
    return 1;
}

struct Host {
    zz::FilterTable table{};
    int32_t track[zz::kTrackCount]{};
    int32_t check[zz::kCheckCount]{};
    zz::HostServices services{};
};

zzcases::FilterCalls CallsOf(Host& host) {
    return zzcases::ModuleCalls(
        host.track, host.check, [&host] { return host.table.update_filter(&host.table); },
        [&host](zz::FrameInfo* info) { return host.table.process_frame(&host.table, info); });
}

}  // namespace

int main() {
    // Lines end in "\n" alone, as the native program's do.
    _setmode(_fileno(stdout), _O_BINARY);
    // The plain kernels on several thread counts, then every level on three.
    struct Run {
        int32_t threads;
        uint32_t mask;
    };
    std::vector<Run> runs = {{1, 0u}, {16, 0u}};
    for (const zz::CpuLevel& level : zz::kCpuLevels)
        runs.push_back({3, level.flags});
    std::vector<zzcases::CaseRun> ways;
    for (const Run& run : runs) {
        char label[48];
        std::snprintf(label, sizeof label, "mask %x, %d threads", run.mask, run.threads);
        ways.push_back({label, [run] {
                            zz::SetCpuMask(run.mask);
                            g_thread_count = run.threads;
                            Host host;
                            std::memcpy(&host.table, GetFilterTable(), sizeof host.table);
                            host.table.track_values = host.track;
                            host.table.check_values = host.check;
                            host.services.exec_multi_thread = RunBodiesInTurn;
                            host.table.host_services = &host.services;
                            return zzcases::RunCases(zzcases::FrameCases(), CallsOf(host));
                        }});
    }
    return zzcases::RunEveryWay(ways);
}
