// The frame cases through the native embedded host. Prints one line per case ("name result hash")
// and one per weight table, the reference that the 32-bit test host's lines are compared with.
//
//   zz_cases           run every case on 1, 3 and 16 worker threads with the best kernels and on 3
//                      with those of every lower level, down to the plain per-sample code; all
//                      runs must agree and keep the frame contract
//   zz_cases --probe   show that the probe frames reveal every weight-table entry: a change of
//                      any one weight by 1 must change the frame
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_cases.h"
#include "host/module_state.h"
#include "module_calls.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/cubic_table.h"
#include "support/embedded_host.h"

namespace {

using zzcases::Case;
using zzcases::FilterCalls;
using zzcases::RunReport;
using zzcases::Settings;

FilterCalls CallsOf(zz::EmbeddedHost& host) {
    return zzcases::ModuleCalls(
        host.track, host.check, [&host] { return host.UpdateFilter(); },
        [&host](zz::FrameInfo* info) { return host.ProcessFrame(*info); });
}

int RunAll() {
    // The best kernels on several thread counts, then every lower level on three.
    struct Run {
        int32_t threads;
        uint32_t cpu_mask;
        std::string label;
    };
    std::vector<Run> runs = {
        {1, ~0u, "1 thread"},
        {3, ~0u, "3 threads"},
        {16, ~0u, "16 threads"},
    };
    for (const zz::CpuLevel& level : zz::kCpuLevels)
        if (zz::ProcessorHas(level) && level.flags != zz::ActiveCpuFlags())
            runs.push_back({3, level.flags, std::string("3 threads, ") + level.name + " kernels"});
    std::vector<zzcases::CaseRun> ways;
    for (const Run& run : runs)
        ways.push_back({run.label, [run] {
                            zz::SetCpuMask(run.cpu_mask);
                            zz::EmbeddedHost host(run.threads);
                            return zzcases::RunCases(zzcases::FrameCases(), CallsOf(host));
                        }});
    const int status = zzcases::RunEveryWay(ways);
    zz::SetCpuMask(~0u);
    return status;
}

// The weight table is the module's own and has no export, so the 32-bit build's table is compared
// through frames: the probe cases must show any change of any entry.
int Probe() {
    zz::EmbeddedHost host(1);
    int missed_total = 0;
    for (int32_t cubic : {-50, -6, 0, 2, 50}) {
        const std::string name = "probe_cubic" + std::to_string(cubic);
        const Case* probe = nullptr;
        for (const Case& k : zzcases::FrameCases())
            if (k.name == name) probe = &k;
        if (probe == nullptr) {
            std::fprintf(stderr, "no case %s\n", name.c_str());
            return 1;
        }
        CallsOf(host).set_settings(probe->settings);
        host.UpdateFilter();
        zz::HostImage pristine(probe->width, probe->height, probe->pitch);
        zzcases::FillImage(*probe, reinterpret_cast<zzcases::Pixel*>(pristine.edit.data()));
        auto frame_hash = [&] {
            zz::HostImage image = pristine;
            zz::RunFrame(host, image);
            zzcases::Fnv1a f;
            for (int32_t r = 0; r < image.height; ++r)
                for (int32_t c = 0; c < image.width; ++c)
                    f.U16(static_cast<uint16_t>(image.at(c, r).y));
            return f.value;
        };
        // The table stays as altered here: nothing calls the settings-changed callback meanwhile.
        const uint64_t base = frame_hash();
        int missed = 0;
        for (int f = 0; f < 256; ++f)
            for (int t = 0; t < 4; ++t)
                for (int32_t delta : {1, -1}) {
                    zz::CubicTable.entry[f].w[t] += delta;
                    zz::PackWarpWeights(&zz::CubicTable);
                    const uint64_t changed = frame_hash();
                    zz::CubicTable.entry[f].w[t] -= delta;
                    zz::PackWarpWeights(&zz::CubicTable);
                    if (changed == base) {
                        if (missed < 8)
                            std::fprintf(stderr, "%s: entry %d tap %d %+d does not show\n",
                                         name.c_str(), f, t, delta);
                        ++missed;
                    }
                }
        std::printf("%s: %d of 2048 changes of one weight by 1 do not show in the frame\n",
                    name.c_str(), missed);
        missed_total += missed;
    }
    return missed_total == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return Probe();
    if (argc != 1) {
        std::fprintf(stderr, "usage: zz_cases [--probe]\n");
        return 2;
    }
    return RunAll();
}
