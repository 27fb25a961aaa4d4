/*
 * Turns the command line into an Options value and checks margins against a frame's size.
 * ParseOptions sets the defaults, registers the options with CLI11 and passes the raw arguments
 * through CheckArguments before CLI11 parses them. Ranges are enforced by validators attached to
 * the options. Problems with the arguments go to stderr and give the usage status; help and
 * version text goes through Printed, which checks that it reached stdout. Margins can be judged
 * only once the frame's size is known, so CheckMargins is a separate step.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "cli/errors.h"
#include "pipeline/cpu_levels.h"
#include "pipeline/settings.h"
#include "zz_version.h"

namespace zz::cli {

namespace {

// index selects the slot in Options::track and the matching entries of the default, minimum and
// maximum tables, so the order of the rows affects only the help. A track without a row would keep
// its default.
struct TrackOption {
    Track index;
    const char* name;
    const char* description;
};

// The editor shows the margins under Japanese names; here they are called by their meaning.
constexpr TrackOption kTrackOptions[] = {
    {kTrackDepth, "--depth", "strength of the warp"},
    {kTrackBlur, "--blur", "passes of smoothing over the edge relief"},
    {kTrackBump, "--bump", "cap on the edge strength, in steps of 16"},
    {kTrackCubic, "--cubic", "shape of the interpolation kernel, in tenths"},
    {kTrackTop, "--top", "rows at the top left alone"},
    {kTrackBottom, "--bottom", "rows at the bottom left alone"},
    {kTrackLeft, "--left", "columns at the left left alone"},
    {kTrackRight, "--right", "columns at the right left alone"},
};

constexpr int64_t kMaxThreads = 1024;

// Whole numbers in decimal, and nothing else: CLI11 on its own also takes "0x10", " 12" and
// "1e2", and calls a word "not in range".
CLI::Validator WholeNumber(int64_t low, int64_t high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            int64_t value = 0;
            const char* end = text.data() + text.size();
            // from_chars takes no leading blanks, plus sign or base prefix and stops at the first
            // character it cannot use: for "12a" ptr stays at the 'a', short of end, and the text
            // is refused.
            const auto [ptr, ec] = std::from_chars(text.data(), end, value);
            const bool digits =
                !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
            if (!digits || ptr != end ||
                (ec != std::errc() && ec != std::errc::result_out_of_range))
                return "'" + text + "' is not a number";
            // On overflow, as with 99999999999999999999, from_chars leaves value at 0, which may
            // lie inside the range, so the error code has to be tested as well as the value.
            if (ec == std::errc::result_out_of_range || value < low || value > high)
                return "Value " + text + " not in range " + std::to_string(low) + " to " +
                       std::to_string(high);
            return {};
        },
        "", "whole number");
}

// What CLI11 would misread, or report in its own words: an option it does not know (often a file
// name that begins with '-'), an option with a value given more than once (which value would
// count?), and "--name=" with nothing after it (CLI11 would take the next argument as the value,
// and so perhaps a file to write). The message, or empty when there is none of these.
std::string CheckArguments(const CLI::App& app, int argc, char** argv) {
    auto takes_value = [](const CLI::Option* option) {
        return option->get_items_expected_max() > 0;
    };
    const std::string hint =
        "; to name a file that begins with '-', write ./ before it or put -- before INPUT and "
        "OUTPUT";
    std::map<std::string, int> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        if (arg[1] == '-') {
            // For "--top=5" equals is 5 and the name is the three characters from position 2,
            // "top". CLI11 keeps long names without their dashes, so the two compare directly.
            const size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? arg.npos : equals - 2);
            const auto found = app.get_options([&](const CLI::Option* option) {
                const auto& names = option->get_lnames();
                return std::find(names.begin(), names.end(), name) != names.end();
            });
            // The hint is added only when the argument has a dot or slash: "--photo.png" gets it,
            // "--colour" does not.
            if (found.empty())
                return "'" + arg + "' is not an option" +
                       (arg.find_first_of("./") != std::string::npos ? hint : std::string());
            if (!takes_value(found[0])) continue;
            const std::string needs =
                "--" + name + ": needs a value (" + found[0]->get_option_text() + ")";
            if (equals == arg.size() - 1)
                return name == "compare" ? "--compare: needs a file name, not an empty one"
                                         : needs + ", and there is none after '='";
            // Its value comes next, whatever it looks like.
            if (equals == std::string::npos && ++i == argc) return needs;
            // In the "--top -5" form i is now on the value, so the next round does not look up
            // "-5" as a flag. The map starts a new name at 0, so the second use reaches 2.
            // Repeated flags are not counted.
            if (++given[name] == 2) return "--" + name + ": given more than once; give it once";
            continue;
        }
        // Short flags, alone or together (-qf).
        for (size_t k = 1; k < arg.size(); ++k) {
            const auto found = app.get_options([&](const CLI::Option* option) {
                const auto& names = option->get_snames();
                return std::find(names.begin(), names.end(), std::string(1, arg[k])) != names.end();
            });
            if (found.empty()) return "'" + arg + "' is not an option" + hint;
            if (takes_value(found[0])) {
                // What is left of the argument is the value; when nothing is left, the next
                // argument is, and it must not be looked up as an option.
                if (k + 1 == arg.size()) ++i;
                break;
            }
        }
    }
    return {};
}

// --help and --version are all the command does then: what could not be printed is a failure.
int Printed(int status) {
    // cout goes first, so that its text is in stdout's buffer before that is flushed. ferror is
    // asked too because an earlier write may have failed, after which fflush can succeed with
    // nothing left to write.
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zarididaz: stdout: cannot write: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    return status;
}

constexpr const char* kFooter = R"(
Photographs (PNG, JPEG) are written as PNG of the input's depth; video is read and written as
YUV4MPEG2 (the comparison shows the frame that changed most), so any format ffmpeg knows goes
through a pipe:
  ffmpeg -i in.mp4 -f yuv4mpegpipe - | zarididaz - - | ffmpeg -i - out.mp4
Exit status: 0 done, 1 bad data or a failure while running, 2 a usage error.)";

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    // CLI11 writes to a variable only when its option is given, so the defaults must be in place
    // before parsing; Options itself starts the tracks at zero.
    for (int i = 0; i < kTrackCount; ++i)
        options.track[i] = kTrackDefaults[i];

    CLI::App app{"Sharpens photographs and video by warping their luma towards the edges.",
                 "zarididaz"};
    app.set_version_flag("--version", std::string("zarididaz ") + ZZ_VERSION);
    app.footer(kFooter);
    app.get_formatter()->column_width(30);

    app.add_option("INPUT", options.input, "a PNG, JPEG or YUV4MPEG2 file; - for standard input")
        ->required();
    app.add_option("OUTPUT", options.output,
                   "PNG for a photograph, YUV4MPEG2 for video; - for standard output")
        ->required();
    // The text set with option_text appears in the help and is also what CheckArguments quotes
    // when the value is missing.
    for (const TrackOption& t : kTrackOptions) {
        const int32_t low = kTrackMinimums[t.index];
        const int32_t high = kTrackMaximums[t.index];
        app.add_option(t.name, options.track[t.index],
                       std::string(t.description) + " (default " +
                           std::to_string(kTrackDefaults[t.index]) + ")")
            ->check(WholeNumber(low, high))
            ->option_text(std::to_string(low) + ".." + std::to_string(high));
    }
    app.add_flag("--range-display", options.range_display,
                 "show the processed rectangle inverted instead of processing it");
    // Every value's range is on its line: the manual page and the shell completion are made from
    // this help.
    app.add_option("--threads", options.threads, "worker threads (default: one per core)")
        ->check(WholeNumber(1, kMaxThreads))
        ->option_text("1.." + std::to_string(kMaxThreads));
    // The upper bound is the area of the largest frame CheckSides lets through, so a higher cap
    // would admit nothing more.
    app.add_option("--max-pixels", options.max_pixels,
                   "refuse larger pictures and frames before decoding (default " +
                       std::to_string(kDefaultMaxPixels) + ")")
        ->check(WholeNumber(1, kMaxPixelsEver))
        ->option_text("1.." + std::to_string(kMaxPixelsEver));
    app.add_option("--compare", options.compare,
                   "also write a PNG of before and after, with a 2x crop of where it changed "
                   "most")
        ->option_text("FILE");
    std::string level_names;
    for (const CpuLevel& level : kCpuLevels)
        level_names += (level_names.empty() ? "" : ", ") + std::string(level.name);
    // By name only: the name becomes its level's flags.
    const CLI::Validator level_name(
        [level_names](std::string& text) -> std::string {
            for (const CpuLevel& level : kCpuLevels) {
                if (text != level.name) continue;
                // Replaces the name with its flags in decimal, which CLI11 then converts into
                // cpu_mask. This needs the validator to be attached with transform, since check
                // would discard the change.
                text = std::to_string(level.flags);
                return {};
            }
            return "'" + text + "' is not a level; give one of " + level_names;
        },
        "", "level");
    app.add_option("--cpu", options.cpu_mask,
                   "use the kernels of this instruction-set level at most (" + level_names +
                       "; default: the best this processor has), to rule them out when "
                       "something looks wrong")
        ->transform(level_name)
        ->option_text("LEVEL");
    app.add_flag("-q,--quiet", options.quiet, "no progress line and no warnings");
    app.add_flag("-f,--force", options.force,
                 "replace an OUTPUT or --compare file that is read-only");

    const auto refuse = [](const std::string& message) {
        std::cerr << "zarididaz: " << message << "\nTry 'zarididaz --help' for more information.\n";
        return kExitUsage;
    };
    // As this runs before parsing, an unknown option is refused even when --help is given too.
    if (const std::string problem = CheckArguments(app, argc, argv); !problem.empty())
        return refuse(problem);
    try {
        // CLI11 reports help and version requests as exceptions derived from ParseError, so their
        // handlers must stand before the general one. For these, app.exit prints the text and
        // returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return Printed(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return Printed(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return Printed(app.exit(e));
    } catch (const CLI::ParseError& e) {
        return refuse(e.what());
    }
    if (options.compare == "-") {
        std::cerr << "zarididaz: --compare: needs a file name, not standard output\n";
        return kExitUsage;
    }
    // CheckArguments catches "--compare=" but not an empty argument after "--compare". Let
    // through, the empty string would mean no comparison picture, and the request would be dropped
    // without a word.
    if (app.count("--compare") > 0 && options.compare.empty()) {
        std::cerr << "zarididaz: --compare: needs a file name, not an empty one\n";
        return kExitUsage;
    }
    return std::nullopt;
}

std::string MinWorkRectText() {
    return std::to_string(kMinWorkSide) + "x" + std::to_string(kMinWorkSide);
}

std::string CheckMargins(const Options& o, int32_t width, int32_t height) {
    // Without margins any size is taken; a frame under the least rectangle then goes through
    // unchanged.
    WorkRect rect;
    // The message lists all four margins, even those left at their defaults, because opposite
    // margins use up the same side of the frame together.
    if (WorkRectFor(width, height, o.track, &rect)) return {};
    return "the margins (--top " + std::to_string(o.track[kTrackTop]) + " --bottom " +
           std::to_string(o.track[kTrackBottom]) + " --left " +
           std::to_string(o.track[kTrackLeft]) + " --right " +
           std::to_string(o.track[kTrackRight]) + ") leave less than " + MinWorkRectText() +
           " of the " + std::to_string(width) + "x" + std::to_string(height) + " frame";
}

}  // namespace zz::cli
