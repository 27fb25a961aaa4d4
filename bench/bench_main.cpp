// Speed of every stage, of whole frames (the module's staged path and the streamed engine) and of
// the host's dispatch, against the limit: a plain copy of the editor's frame (6 bytes a pixel in,
// 6 out) on the same threads. The copy runs interleaved with every measured iteration, so each
// figure's ratio to it ("x_copy") is taken side by side and survives a noisy shared machine; a
// summary table of medians follows the run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "host/module_state.h"
#include "host/planes.h"
#include "host/records.h"
#include "host/stages.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"
#include "runner/filter.h"
#include "runner/worker_pool.h"
#include "support/embedded_host.h"

namespace zz::bench {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Size {
    const char* name;
    int32_t w, h;
};

const Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};
const Content kContents[] = {Content::kTestsrc2, Content::kPan, Content::kPhoto, Content::kPan10};

int32_t AllThreads() {
    return WorkersFor(0);
}

// One host (and so one worker pool) per thread count, kept for the whole run.
EmbeddedHost& Host(int32_t threads) {
    static std::map<int32_t, std::unique_ptr<EmbeddedHost>> hosts;
    auto& slot = hosts[threads];
    if (!slot) slot = std::make_unique<EmbeddedHost>(threads);
    return *slot;
}

std::vector<CpuLevel> AvailableLevels() {
    std::vector<CpuLevel> levels;
    for (const CpuLevel& l : kCpuLevels)
        if (ProcessorHas(l)) levels.push_back(l);
    return levels;
}

// The module's kernel table at a level, for the duration of one benchmark.
struct LevelScope {
    explicit LevelScope(uint32_t mask) { SetCpuMask(mask); }
    ~LevelScope() { SetCpuMask(~0u); }
};

struct PlaneDeleter {
    void operator()(int16_t* p) const { FreePlane(p); }
};
using Plane = std::unique_ptr<int16_t, PlaneDeleter>;

Plane NewPlane(int32_t w, int32_t h) {
    return Plane(AllocPlane(sizeof(int16_t) * static_cast<size_t>(StrideFor(w)) * h));
}

FrameInfo InfoOf(YcPixel* edit, YcPixel* temp, int32_t w, int32_t h) {
    FrameInfo f{};
    f.edit = edit;
    f.temp = temp;
    f.width = w;
    f.height = h;
    f.pitch = w;
    return f;
}

// The limit: each thread copies its band of rows from the edit to the temp image.
void CopyRows(int32_t k, int32_t n, void* frame, void*) {
    const FrameInfo* f = static_cast<FrameInfo*>(frame);
    const Band band = TakeBand(k, n, f->height);
    if (band.last < band.first) return;
    const size_t offset = static_cast<size_t>(band.first) * f->pitch;
    const size_t pixels = static_cast<size_t>(band.last - band.first + 1) * f->pitch;
    std::memcpy(f->temp + offset, f->edit + offset, sizeof(YcPixel) * pixels);
}

// The copy goes round several frames whose images together are well beyond the caches (15 MB of
// L2 and 32 MB of L3 on the machine of bench/README.md), so that it runs at memory speed as a
// frame's copy does in a host, instead of from the cache it left behind the time before.
struct CopyJob {
    static constexpr size_t kBeyondCaches = size_t{128} << 20;
    struct Images {
        std::vector<YcPixel> src, dst;
        FrameInfo info;
    };
    std::vector<Images> images;
    size_t next = 0;

    explicit CopyJob(const HostImage& image) {
        const size_t bytes = 2 * sizeof(YcPixel) * image.edit.size();
        const size_t count = std::max<size_t>(2, (kBeyondCaches + bytes - 1) / bytes);
        images.resize(count);
        for (Images& i : images) {
            i.src = image.edit;
            i.dst.assign(i.src.size(), YcPixel{});
            i.info = InfoOf(i.src.data(), i.dst.data(), image.width, image.height);
        }
    }
    void Run(WorkerPool& pool) {
        pool.Run(CopyRows, &images[next].info, nullptr);
        next = (next + 1) % images.size();
    }
};

// Times work() per iteration, after an untimed prepare(), and right after each one the copy on
// the same pool.
template <typename Work, typename Prepare>
void Measure(benchmark::State& state, WorkerPool& pool, CopyJob& copy, Work&& work,
             Prepare&& prepare) {
    work();
    copy.Run(pool);
    double work_s = 0, copy_s = 0;
    for (auto _ : state) {
        prepare();
        const auto t0 = Clock::now();
        work();
        const auto t1 = Clock::now();
        copy.Run(pool);
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        work_s += Seconds(t1 - t0);
        copy_s += Seconds(t2 - t1);
    }
    state.counters["x_copy"] = work_s / copy_s;
    state.counters["copy_ms"] = 1e3 * copy_s / static_cast<double>(state.iterations());
}

// The same with nothing to prepare.
template <typename Work>
void Measure(benchmark::State& state, WorkerPool& pool, CopyJob& copy, Work&& work) {
    Measure(state, pool, copy, work, [] {});
}

enum class Stage { kLuma, kBump, kBlurRows, kBlurColumns, kWarp };

struct StageInfo {
    Stage stage;
    const char* name;
};

const StageInfo kStages[] = {
    {Stage::kLuma, "luma"},          {Stage::kBump, "bump"},
    {Stage::kBlurRows, "blur_rows"}, {Stage::kBlurColumns, "blur_columns"},
    {Stage::kWarp, "warp"},
};

// A stage's entry of a kernel table.
const void* KernelOf(Stage s, const Kernels& k) {
    switch (s) {
        case Stage::kLuma:
            return reinterpret_cast<const void*>(k.luma_row);
        case Stage::kBump:
            return reinterpret_cast<const void*>(k.bump_row);
        case Stage::kBlurRows:
            return reinterpret_cast<const void*>(k.blur_row);
        case Stage::kBlurColumns:
            return reinterpret_cast<const void*>(k.blur_vertical);
        case Stage::kWarp:
            return reinterpret_cast<const void*>(k.warp_row);
    }
    return nullptr;
}

// One stage's thread body on a frame, through the pool, with planes as the pipeline leaves them:
// the warp reads the relief after the default three blur passes.
struct StageJob {
    int32_t w, h;
    std::vector<YcPixel> edit, temp;
    FrameInfo frame;
    EmbeddedHost& host;
    StageContext context;
    Plane luma, bump, scratch, relief;
    PlanePair bump_from_luma, bump_and_scratch, relief_and_luma;

    StageJob(const HostImage& image, EmbeddedHost& h_)
        : w(image.width),
          h(image.height),
          edit(image.edit),
          temp(edit.size()),
          frame(InfoOf(edit.data(), temp.data(), w, h)),
          host(h_),
          context{&host.table, &frame},
          luma(NewPlane(w, h)),
          bump(NewPlane(w, h)),
          scratch(NewPlane(w, h)),
          relief(NewPlane(w, h)),
          bump_from_luma{bump.get(), luma.get()},
          bump_and_scratch{bump.get(), scratch.get()},
          relief_and_luma{relief.get(), luma.get()} {
        PlaneStride = StrideFor(w);
        WorkerPool& pool = host.pool;
        pool.Run(ExtractLuma, &context, luma.get());
        PlanePair relief_from_luma{relief.get(), luma.get()};
        pool.Run(BuildBumpMap, &context, &relief_from_luma);
        PlanePair relief_and_scratch{relief.get(), scratch.get()};
        RunBlurPasses(
            [&](ThreadBody body, void* first, void* second) { pool.Run(body, first, second); },
            &frame, &relief_and_scratch, host.track[kTrackBlur]);
        std::memcpy(bump.get(), relief.get(),
                    sizeof(int16_t) * static_cast<size_t>(PlaneStride) * h);
    }

    void Run(Stage s) {
        PlaneStride = StrideFor(w);
        WorkerPool& pool = host.pool;
        switch (s) {
            case Stage::kLuma:
                pool.Run(ExtractLuma, &context, luma.get());
                break;
            case Stage::kBump:
                pool.Run(BuildBumpMap, &context, &bump_from_luma);
                break;
            case Stage::kBlurRows:
                pool.Run(BlurRows, &frame, &bump_and_scratch);
                break;
            case Stage::kBlurColumns:
                pool.Run(BlurColumns, &frame, &bump_and_scratch);
                break;
            case Stage::kWarp:
                pool.Run(WarpLuma, &context, &relief_and_luma);
                break;
        }
    }
};

void StageBenchmark(benchmark::State& state, Stage stage, Size size, Content content,
                    CpuLevel level, int32_t threads) {
    EmbeddedHost& host = Host(threads);
    StageJob job(Frame(content, size.w, size.h).image, host);
    CopyJob copy(Frame(content, size.w, size.h).image);
    LevelScope scope(level.flags);
    Measure(state, host.pool, copy, [&] { job.Run(stage); });
}

// The warp's row kernel of a level alone, over every interior row of the frame's relief (after
// the default three blur passes) into one row of output: what the kernel costs without the way
// its luma goes back into the frame.
void WarpRowBenchmark(benchmark::State& state, Size size, Content content, CpuLevel level) {
    EmbeddedHost& host = Host(1);
    StageJob job(Frame(content, size.w, size.h).image, host);
    CopyJob copy(Frame(content, size.w, size.h).image);
    Kernels kernels;
    FillKernels(&kernels, level.flags);
    const int32_t w = size.w, h = size.h;
    const ptrdiff_t stride = StrideFor(w);
    std::vector<int16_t> out(static_cast<size_t>(w));
    const int16_t* const relief = job.relief.get();
    Measure(state, host.pool, copy, [&] {
        for (int32_t r = 1; r <= h - 2; ++r) {
            const int16_t* mid = relief + r * stride;
            const WarpRowArgs args{job.luma.get(),
                                   stride,
                                   {mid - stride, mid, mid + stride},
                                   r,
                                   1,
                                   w - 2,
                                   w,
                                   h,
                                   kTrackDefaults[kTrackDepth],
                                   &CubicTable};
            kernels.warp_row(out.data(), args);
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// ProcessFrame obtains its three planes anew for every frame. Whether that costs page faults
// depends on the host's allocator: glibc maps large blocks afresh, or hands a freed heap top back
// to the system, depending on what the process freed before; the Windows heap maps blocks of this
// size directly. Each frame benchmark therefore fixes the policy: "fresh" maps every plane anew
// (so every frame faults its 12 MB at 1080p in again, zeroed), "kept" keeps freed memory in the
// process.
enum class Planes { kFresh, kKept };

const char* PlanesName(Planes p) {
    return p == Planes::kFresh ? "planes:fresh" : "planes:kept";
}

void SetAllocation(Planes p) {
    if (p == Planes::kFresh) {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 20);
    } else {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest; 2160p planes are 16.6 MB
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
}

// ProcessFrame as the editor calls it: the input stays in the edit image (the filter only reads
// it), the result goes to the temp image, default settings.
void FrameBenchmark(benchmark::State& state, Size size, Content content, CpuLevel level,
                    Planes planes, int32_t threads) {
    EmbeddedHost& host = Host(threads);
    const HostImage& image = Frame(content, size.w, size.h).image;
    std::vector<YcPixel> edit(image.edit), temp(edit.size());
    CopyJob copy(image);
    LevelScope scope(level.flags);
    SetAllocation(planes);
    Measure(state, host.pool, copy, [&] {
        FrameInfo f = InfoOf(edit.data(), temp.data(), size.w, size.h);
        host.ProcessFrame(f);
    });
}

// The engine as our own hosts run it, through their filter record, default settings, on the same
// frames: the frame's own luma plane (8 or 10 bits, limited range) filtered in place, as the
// command does a y4m frame's ("video"), and an 8-bit RGBA picture of it, as the AviUtl2 plugin
// does an object's image ("rgba8"). The copy runs on the record's own workers. Every iteration
// starts from the frame as it came; putting it back is not timed.
enum class Input { kVideo, kRgba8 };

const char* InputName(Input input) {
    return input == Input::kVideo ? "video" : "rgba8";
}

// The bytes of an RGBA picture of the editor's pixels.
std::vector<uint8_t> RgbaOf(const HostImage& image) {
    std::vector<uint8_t> rgba(4 * image.edit.size());
    for (size_t i = 0; i < image.edit.size(); ++i) {
        const YcPixel& p = image.edit[i];
        const int32_t g = std::clamp(p.y * 255 / 4096, 0, 255);
        const uint8_t px[4] = {static_cast<uint8_t>(std::clamp(g + p.cr / 16, 0, 255)),
                               static_cast<uint8_t>(g),
                               static_cast<uint8_t>(std::clamp(g + p.cb / 16, 0, 255)), 255};
        std::memcpy(&rgba[4 * i], px, 4);
    }
    return rgba;
}

void EngineBenchmark(benchmark::State& state, Size size, Content content, CpuLevel level,
                     Input input, int32_t threads) {
    Filter filter(FilterOptions{threads, level.flags});
    WorkerPool* pool = filter.Workers();
    if (pool == nullptr) {
        state.SkipWithError("no workers");
        return;
    }
    const BenchFrame& frame = Frame(content, size.w, size.h);
    CopyJob copy(frame.image);
    // The work: a copy of the frame's samples, put back before every iteration.
    std::vector<uint8_t> rgba, luma8 = frame.luma8;
    std::vector<uint16_t> luma16 = frame.luma16;
    if (input == Input::kRgba8) rgba = RgbaOf(frame.image);
    const std::vector<uint8_t> pristine_rgba = rgba;
    PlanarFrame planar;
    planar.luma = frame.bits > 8 ? reinterpret_cast<uint8_t*>(luma16.data()) : luma8.data();
    planar.width = size.w;
    planar.height = size.h;
    planar.bits = frame.bits;
    Picture picture{rgba.data(), size.w, size.h, 4, 8};
    bool ran = true;
    auto run = [&] {
        const FilterOutcome outcome =
            input == Input::kRgba8 ? filter.Run(picture) : filter.Run(planar);
        ran = outcome == FilterOutcome::kFiltered && ran;
    };
    auto put_back = [&] {
        if (input == Input::kRgba8)
            std::copy(pristine_rgba.begin(), pristine_rgba.end(), rgba.begin());
        else if (frame.bits > 8)
            std::copy(frame.luma16.begin(), frame.luma16.end(), luma16.begin());
        else
            std::copy(frame.luma8.begin(), frame.luma8.end(), luma8.begin());
    };
    Measure(state, *pool, copy, run, put_back);
    if (!ran) state.SkipWithError("out of memory");
}

void CopyBenchmark(benchmark::State& state, Size size, int32_t threads) {
    EmbeddedHost& host = Host(threads);
    CopyJob work(Frame(Content::kPhoto, size.w, size.h).image);
    CopyJob copy(Frame(Content::kPhoto, size.w, size.h).image);
    Measure(state, host.pool, copy, [&] { work.Run(host.pool); });
}

// Each index busy for the given time: 0 for the bare round trip, and some microseconds to see
// how soon every worker takes its share (ideally the whole dispatch lasts that long).
void BusyBody(int32_t, int32_t, void* busy_us, void*) {
    const auto us = *static_cast<const int32_t*>(busy_us);
    if (us == 0) return;
    const auto until = Clock::now() + std::chrono::microseconds(us);
    while (Clock::now() < until) {
    }
}

// One dispatch after the workers have been left idle for a while: right after the previous
// dispatch (a frame's stages follow each other like this), within the spin and yield phase, and
// long enough for them to have gone to sleep (the first stage of a frame, at video rates).
void DispatchBenchmark(benchmark::State& state, int32_t workers, int32_t busy_us,
                       std::chrono::microseconds idle) {
    WorkerPool& pool = Host(workers).pool;
    int32_t busy = busy_us;
    pool.Run(BusyBody, &busy, nullptr);
    for (auto _ : state) {
        if (idle.count() > 0) std::this_thread::sleep_for(idle);
        const auto t0 = Clock::now();
        pool.Run(BusyBody, &busy, nullptr);
        state.SetIterationTime(Seconds(Clock::now() - t0));
    }
}

std::string Threads(int32_t n) {
    return "threads:" + std::to_string(n);
}

void Register() {
    const int32_t all = AllThreads();
    std::vector<int32_t> sweep;  // for the scaling figures
    for (int32_t n : {1, 2, 4, 8})
        if (n < all) sweep.push_back(n);
    sweep.push_back(all);
    const std::vector<CpuLevel> levels = AvailableLevels();
    const CpuLevel best = levels.back();
    auto add = [](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };

    for (const Size& size : kSizes) {
        for (int32_t n : sweep) {
            add("copy/" + std::string(size.name) + "/" + Threads(n),
                [=](benchmark::State& s) { CopyBenchmark(s, size, n); });
        }
    }
    // Whole frames at both sizes, the plain code at 1080p only; stages and warp rows at 1080p.
    // The thread sweep runs on the pan at the best level.
    auto frame_levels = [&](const Size& size) {
        return size.w == 1920 ? std::vector<CpuLevel>{levels.front(), best}
                              : std::vector<CpuLevel>{best};
    };
    auto threads_for = [&](bool swept) { return swept ? sweep : std::vector<int32_t>{1, all}; };
    for (const Size& size : kSizes) {
        for (Content content : kContents) {
            for (const CpuLevel& level : frame_levels(size)) {
                for (Planes planes : {Planes::kFresh, Planes::kKept}) {
                    const bool swept =
                        level.flags == best.flags && size.w == 1920 && content == Content::kPan;
                    for (int32_t n : threads_for(swept)) {
                        add("frame/" + std::string(size.name) + "/" + ContentName(content) + "/" +
                                level.name + "/" + PlanesName(planes) + "/" + Threads(n),
                            [=](benchmark::State& s) {
                                FrameBenchmark(s, size, content, level, planes, n);
                            });
                    }
                }
            }
        }
    }
    for (const Size& size : kSizes) {
        for (Content content : kContents) {
            for (const CpuLevel& level : frame_levels(size)) {
                for (Input input : {Input::kVideo, Input::kRgba8}) {
                    const bool swept = level.flags == best.flags && size.w == 1920 &&
                                       content == Content::kPan && input == Input::kVideo;
                    for (int32_t n : threads_for(swept)) {
                        add("engine/" + std::string(size.name) + "/" + ContentName(content) + "/" +
                                level.name + "/" + InputName(input) + "/" + Threads(n),
                            [=](benchmark::State& s) {
                                EngineBenchmark(s, size, content, level, input, n);
                            });
                    }
                }
            }
        }
    }
    const Size& hd = kSizes[0];
    for (const StageInfo& stage : kStages) {
        // Only the plain code and the levels that bring a kernel of their own for this stage.
        std::vector<CpuLevel> own;
        for (const CpuLevel& level : levels)
            if (level.flags == 0 || KernelOf(stage.stage, level.own) != nullptr)
                own.push_back(level);
        for (Content content : kContents) {
            for (const CpuLevel& level : own) {
                const bool swept = level.flags == own.back().flags && content == Content::kPan;
                for (int32_t n : threads_for(swept)) {
                    add("stage/" + std::string(stage.name) + "/" + hd.name + "/" +
                            ContentName(content) + "/" + level.name + "/" + Threads(n),
                        [=](benchmark::State& s) {
                            StageBenchmark(s, stage.stage, hd, content, level, n);
                        });
                }
            }
        }
    }
    for (Content content : kContents) {
        for (const CpuLevel& level : levels) {
            if (level.flags != 0 && level.own.warp_row == nullptr) continue;
            add("row/warp/" + std::string(hd.name) + "/" + ContentName(content) + "/" + level.name,
                [=](benchmark::State& s) { WarpRowBenchmark(s, hd, content, level); });
        }
    }
    for (int32_t busy_us : {0, 20}) {
        for (int32_t idle_us : {0, 200, 5000}) {
            const std::string name = std::string(busy_us ? "dispatch/busy20us" : "dispatch/empty") +
                                     "/workers:15/idle_us:" + std::to_string(idle_us);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& s) {
                                             DispatchBenchmark(s, 15, busy_us,
                                                               std::chrono::microseconds(idle_us));
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond)
                // The measured time is tiny next to the idle time: a fixed count keeps the run
                // short (the time-based default would idle for minutes).
                ->Iterations(idle_us == 0 ? 20000 : 400000 / (idle_us + 100));
        }
    }
}

// The console output as usual, then one table of the medians (or of the single runs, without
// repetitions): time, ratio to the interleaved copy, and for thread sweeps the speed-up over one
// thread and its share of linear.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median) continue;
            Row row;
            row.name = run.run_name.function_name;
            row.ms =
                run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0);
            const auto x = run.counters.find("x_copy");
            row.x_copy = x != run.counters.end() ? x->second.value : 0;
            rows_.push_back(row);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> one_thread;
        for (const Row& r : rows_) {
            const auto at = r.name.rfind("/threads:");
            if (at != std::string::npos && r.name.substr(at) == "/threads:1")
                one_thread[r.name.substr(0, at)] = r.ms;
        }
        std::printf("\n| benchmark | median | x copy | speed-up (share of linear) |\n");
        std::printf("|---|---:|---:|---:|\n");
        for (const Row& r : rows_) {
            std::string scaling;
            const auto at = r.name.rfind("/threads:");
            if (at != std::string::npos) {
                const int32_t n = std::stoi(r.name.substr(at + 9));
                const auto base = one_thread.find(r.name.substr(0, at));
                if (n > 1 && base != one_thread.end()) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.2f (%.2f)", base->second / r.ms,
                                  base->second / r.ms / n);
                    scaling = buf;
                }
            }
            char x[32] = "";
            if (r.x_copy > 0) std::snprintf(x, sizeof x, "%.2f", r.x_copy);
            char time[32];
            if (r.ms < 0.1)
                std::snprintf(time, sizeof time, "%.1f us", r.ms * 1e3);
            else
                std::snprintf(time, sizeof time, "%.2f ms", r.ms);
            std::printf("| %s | %s | %s | %s |\n", r.name.c_str(), time, x, scaling.c_str());
        }
        std::fflush(stdout);
    }

  private:
    struct Row {
        std::string name;
        double ms = 0;
        double x_copy = 0;
    };
    std::vector<Row> rows_;
};

}  // namespace

}  // namespace zz::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zz::bench::Register();
    zz::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
