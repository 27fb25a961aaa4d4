#include "cli/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/byte_io.h"
#include "cli/compare.h"
#include "cli/errors.h"
#include "cli/options.h"
#include "cli/output_format.h"
#include "cli/photo_io.h"
#include "cli/progress.h"
#include "cli/safe_output.h"
#include "cli/sniff.h"
#include "cli/video.h"
#include "cli/y4m.h"
#include "runner/filter.h"

namespace zz::cli {

namespace {

// A photograph is read whole; anything larger than this is not a photograph we can hold.
constexpr size_t kMaxPhotoBytes = size_t{1} << 30;

std::string Label(const std::string& path, const char* standard) {
    return path == "-" ? standard : path;
}

void Report(const std::string& subject, const std::string& message) {
    std::fprintf(stderr, "zarididaz: %s: %s\n", subject.c_str(), message.c_str());
}

void Warn(const Options& o, const std::string& subject, const std::string& message) {
    if (!o.quiet) Report(subject, message);
}

// What INPUT, OUTPUT or --compare stands for: a file name, or a descriptor (standard input or
// output for "-", or one named as /dev/stdout or /dev/fd/N).
struct Endpoint {
    std::string path;  // empty for a descriptor
    int fd = -1;
};

Endpoint EndpointOf(const std::string& name, int standard) {
    if (name == "-") return Endpoint{{}, standard};
    if (const std::optional<int> fd = NamedDescriptor(name)) return Endpoint{{}, *fd};
    return Endpoint{name};
}

Endpoint InputEndpoint(const Options& o) {
    return EndpointOf(o.input, 0);
}

Endpoint OutputEndpoint(const Options& o) {
    return EndpointOf(o.output, 1);
}

// True when writing b would write over a: the same name, the same existing file through any
// links, the place a new file would take, or a file a redirection already opened (as `cat` checks
// `cat a >> a`).
bool Overlap(const Endpoint& a, const Endpoint& b) {
    if (a.fd >= 0 && b.fd >= 0) return a.fd == b.fd || DescriptorsAreOneFile(a.fd, b.fd);
    if (a.fd >= 0) return DescriptorIsFile(a.fd, b.path);
    if (b.fd >= 0) return DescriptorIsFile(b.fd, a.path);
    return a.path == b.path || SameFile(a.path, b.path);
}

// A descriptor to read or write must be open, the right way, and no terminal: closed at start,
// it was put on /dev/null, which would swallow the picture or give none.
void CheckDescriptor(const Endpoint& end, const std::string& label, bool writing,
                     const char* instead) {
    if (end.fd < 0) return;
    const int flags = fcntl(end.fd, F_GETFL);
    if (StartedClosed(end.fd) || flags < 0)
        throw FileError(label, std::string("is closed; give ") + instead + " or open it",
                        kExitUsage);
    if ((flags & O_ACCMODE) == (writing ? O_RDONLY : O_WRONLY))
        throw FileError(label, writing ? "is open for reading only" : "is open for writing only",
                        kExitUsage);
    if (isatty(end.fd))
        throw FileError(label, std::string("is a terminal; redirect it or give ") + instead,
                        kExitUsage);
}

// The checks on the file names that need no data.
void CheckNames(const Options& o) {
    const Endpoint input = InputEndpoint(o);
    const Endpoint output = OutputEndpoint(o);
    const std::string output_label = Label(o.output, "stdout");
    if (Overlap(input, output)) {
        if (output.fd >= 0)
            throw FileError(output_label, "goes to the input file; redirect it elsewhere",
                            kExitUsage);
        throw FileError(o.output, "names the input; give another OUTPUT", kExitUsage);
    }
    if (!o.compare.empty()) {
        const Endpoint compare = EndpointOf(o.compare, -1);
        if (Overlap(input, compare))
            throw FileError(o.compare, "--compare names the input", kExitUsage);
        if (Overlap(output, compare))
            throw FileError(o.compare, "--compare names the OUTPUT", kExitUsage);
        const std::string problem = MisnamedComparison(o.compare);
        if (!problem.empty()) throw FileError(o.compare, problem, kExitUsage);
        CheckDescriptor(compare, o.compare, true, "another --compare file");
    }
    CheckDescriptor(output, output_label, true, "an OUTPUT file");
    CheckDescriptor(input, Label(o.input, "stdin"), false, "an INPUT file");
    RefuseReadOnly(o.output, o.force);
    if (!o.compare.empty()) RefuseReadOnly(o.compare, o.force);
}

OutputPolicy Policy(const Options& o) {
    return OutputPolicy{o.force, o.quiet};
}

// An OUTPUT named like another format is a mistake better caught than written; otherwise its
// name says which format it is written in.
const OutputFormat& CheckOutputName(const Options& o, Written kind) {
    const std::string problem = MisnamedOutput(o.output, kind, o.input);
    if (!problem.empty()) throw FileError(o.output, problem, kExitUsage);
    return FormatFor(kind, o.output);
}

void CheckMarginsFit(const Options& o, const std::string& subject, int32_t w, int32_t h) {
    const std::string problem = CheckMargins(o, w, h);
    if (!problem.empty()) throw FileError(subject, problem, kExitUsage);
}

// The input's descriptor, and whether it was opened here (and so is closed when done).
std::pair<int, bool> OpenInput(const Options& o, const std::string& label) {
    if (const Endpoint given = InputEndpoint(o); given.fd >= 0) return {given.fd, false};
    const int fd = open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(label, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        throw FileError(label, "is a directory");
    }
    return {fd, true};
}

[[noreturn]] void RefuseOtherFormat(const Options& o, const std::string& label,
                                    std::span<const uint8_t> head) {
    std::string what = DescribeOther(head);
    if (what.empty()) what = "not a PNG, JPEG or YUV4MPEG2 input";
    const std::string in = o.input == "-" ? "INPUT" : o.input;
    if (IsOtherPicture(head)) {
        std::string png = in.substr(0, in.size() - Extension(in).size());
        png += png.empty() || png.back() != '.' ? ".png" : "png";
        throw FileError(label, what + "; convert it to PNG first: ffmpeg -i " + in + " " + png);
    }
    throw FileError(label, what + "; for video, pipe it through ffmpeg: ffmpeg -i " + in +
                               " -f yuv4mpegpipe - | zarididaz - - | ffmpeg -i - out.mp4");
}

// The photograph, with a warning for what the decoder let through.
Photo Decode(const Options& o, const std::string& label, std::span<const uint8_t> bytes) {
    std::vector<std::string> warnings;
    Photo photo = DecodePhoto(bytes, o.max_pixels, &warnings);
    for (const std::string& warning : warnings)
        Warn(o, label, warning);
    return photo;
}

FilterOptions FilterOptionsOf(const Options& o) {
    return FilterOptions{o.threads, o.cpu_mask};
}

FilterSettings SettingsOf(const Options& o) {
    FilterSettings settings;
    std::copy(o.track, o.track + kTrackCount, settings.track);
    settings.range_display = o.range_display;
    return settings;
}

void WritePhoto(OutputFile& file, const OutputFormat& format, const Photo& photo) {
    // Where nothing can be taken back, the picture goes out whole, like a stream's frame.
    std::optional<SignalHold> hold;
    if (!file.can_take_back()) hold.emplace(SignalHold::kUnlessRepeated);
    format.write(photo, [&](const void* data, size_t bytes) { file.Write(data, bytes); });
}

// The comparison, in the format its name asks for.
void WriteComparison(const Options& o, OutputFile& file, const Rgb8Image& before,
                     const Rgb8Image& after) {
    WritePhoto(file, FormatFor(Written::kPhoto, o.compare), ComposeComparison(before, after));
}

int RunPhoto(const Options& o, FdSource& input, const std::string& label) {
    Photo photo;
    try {
        photo = Decode(o, label, ReadAll(input, kMaxPhotoBytes));
    } catch (const FormatError& e) {
        throw FileError(label, e.what());
    }
    CheckMarginsFit(o, label, photo.width, photo.height);
    const OutputFormat& format = CheckOutputName(o, Written::kPhoto);
    const std::string left_out = LeftOut(format, photo.metadata);
    if (!left_out.empty()) Warn(o, Label(o.output, "stdout"), left_out);

    OutputFile output(o.output, Policy(o));
    std::optional<OutputFile> compare;
    if (!o.compare.empty()) compare.emplace(o.compare, Policy(o));

    // The picture is filtered where it was decoded; the comparison keeps its own copy of what it
    // shows of the picture before.
    Rgb8Image before;
    if (compare) before = PhotoToRgb8(photo);
    Filter filter(FilterOptionsOf(o));
    filter.settings = SettingsOf(o);
    Picture picture{photo.data.get(), photo.width, photo.height, photo.channels, photo.bits};
    switch (filter.Run(picture)) {
        case FilterOutcome::kFiltered:
            break;
        case FilterOutcome::kMarginsTooLarge:
        case FilterOutcome::kUnsupported:
            throw FileError(label, "the filter refused the picture");
        case FilterOutcome::kOutOfMemory:
            throw std::bad_alloc();
    }

    try {
        WritePhoto(output, format, photo);
        if (compare) WriteComparison(o, *compare, before, PhotoToRgb8(photo));
    } catch (const FormatError& e) {
        throw FileError(output.label(), e.what());
    }
    output.Commit();
    if (compare) compare->Commit();
    return kExitOk;
}

int RunVideo(const Options& o, FdSource& input, const std::string& label) {
    Y4mHeader header;
    try {
        header = ReadY4mHeader(input, o.max_pixels);
    } catch (const FormatError& e) {
        throw FileError(label, e.what());
    }
    CheckMarginsFit(o, label, header.width, header.height);
    CheckOutputName(o, Written::kVideo);
    if (header.interlace == 't' || header.interlace == 'b' || header.interlace == 'm')
        Warn(o, label,
             std::string("interlaced stream (I") + header.interlace +
                 "): each frame is filtered as one picture");

    OutputFile output(o.output, Policy(o));
    if (output.stream_fd() >= 0) {
        WidenPipe(output.stream_fd());
        // A reader that goes away while the input is quiet is noticed while waiting for input.
        input.WatchForHangUp(output.stream_fd(), output.label());
    }
    std::optional<OutputFile> compare;
    if (!o.compare.empty()) compare.emplace(o.compare, Policy(o));

    Filter filter(FilterOptionsOf(o));
    filter.settings = SettingsOf(o);
    std::optional<int64_t> total;
    if (input.file_size()) {
        const uint64_t left = *input.file_size() - input.consumed();
        total = static_cast<int64_t>(left / (kBareFrameLine.size() + FrameBytes(header)));
    }
    ProgressLine progress(!o.quiet && isatty(2), total);
    VideoResult result;
    try {
        result = FilterVideo(input, &input, header, filter, output, progress, compare.has_value());
    } catch (const FormatError& e) {
        progress.Abandon();
        throw FileError(label, e.what());
    } catch (...) {
        progress.Abandon();
        throw;
    }
    progress.Finish(result.frames);

    int status = kExitOk;
    if (compare) {
        if (result.frames == 0) {
            // A file asked for and not made is a failure, told even under --quiet.
            Report(o.compare, "not written: the stream has no frames");
            compare.reset();
            status = kExitFailure;
        } else {
            WriteComparison(o, *compare,
                            VideoFrameToRgb8(header, result.most_changed_before.data()),
                            VideoFrameToRgb8(header, result.most_changed_after.data()));
        }
    }
    output.Commit();
    if (compare) compare->Commit();
    return status;
}

int Run(const Options& o) {
    CheckNames(o);
    const std::string label = Label(o.input, "stdin");
    const auto [fd, owned] = OpenInput(o, label);
    FdSource input(fd, label, owned);
    std::span<const uint8_t> head = input.Peek(kSniffBytes);
    switch (SniffInput(head)) {
        case InputKind::kEmpty:
            throw FileError(label, "empty input");
        case InputKind::kPng:
        case InputKind::kJpeg:
            return RunPhoto(o, input, label);
        case InputKind::kY4m:
            return RunVideo(o, input, label);
        case InputKind::kOther:
            break;
    }
    RefuseOtherFormat(o, label, head);
}

}  // namespace

int Main(int argc, char** argv) {
    OpenStandardDescriptors();
    InstallSignalHandlers();
    Options options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
    try {
        return Run(options);
    } catch (const FileError& e) {
        Report(e.subject, e.what());
        return e.status;
    } catch (const PipeClosed& e) {
        std::fprintf(stderr, "zarididaz: %s: closed by its reader\n", e.label.c_str());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zarididaz: out of memory\n");
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarididaz: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace zz::cli
