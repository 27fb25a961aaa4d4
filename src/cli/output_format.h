// The formats the command knows by name: those it writes, each with its writer and the kinds of
// metadata it carries, and those it does not write, so that an OUTPUT named like one of them is
// refused before any work (a file called out.mp4 that holds YUV4MPEG2 would only mislead). What
// is written follows the OUTPUT's extension among the formats of the input's kind, the kind's
// first format where the name says nothing. A new output format is its writer, its row in
// output_format.cpp, and its test.
#pragma once

#include <array>
#include <span>
#include <string>

#include "cli/byte_io.h"
#include "cli/photo_io.h"
#include "cli/photo_metadata.h"

namespace zz::cli {

// What a format is written for: photographs, video streams, or nothing (a format known only so
// that its name is not taken for something else).
enum class Written { kNothing, kPhoto, kVideo };

// Encodes a photograph, with what its format carries of the metadata, handing the bytes to write
// piece by piece as they are made. Throws FormatError, or what write throws.
using PhotoWriter = void (*)(const Photo& photo, const ByteSink& write);

struct OutputFormat {
    const char* name;  // as the messages say it
    // Lower case, without the dot; the first is the one messages suggest, the second may be null.
    std::array<const char*, 2> extensions;
    Written written = Written::kNothing;
    // For photographs; a video stream is written frame by frame as it is filtered (FilterVideo).
    PhotoWriter write = nullptr;
    MetadataKinds carries = 0;
};

// Every format the command knows, those it writes first.
std::span<const OutputFormat> OutputFormats();

// The format a photograph or a video stream is written in under the name `output` ("-" for
// standard output): the one its extension names, or the kind's first. A name MisnamedOutput
// refuses gets the kind's first too.
const OutputFormat& FormatFor(Written kind, const std::string& output = "-");

// The extension of a path's last component, in lower case; empty when it has none.
std::string Extension(const std::string& path);

// Empty when `output` may hold what is written for this kind of input: no extension, one of the
// kind's formats, or one the command does not know; otherwise the message that refuses it.
// `input` is the command's INPUT, for the command line the message suggests.
std::string MisnamedOutput(const std::string& output, Written kind, const std::string& input);

// Empty when the comparison picture may be written under this name: no extension, or that of a
// format photographs are written in; otherwise the message that refuses it.
std::string MisnamedComparison(const std::string& path);

// Empty when the format carries every kind of metadata the photograph has; otherwise a warning
// that names what the written file is without.
std::string LeftOut(const OutputFormat& format, const PhotoMetadata& metadata);

}  // namespace zz::cli
