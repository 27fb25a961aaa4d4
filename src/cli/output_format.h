// What the command writes, by the kind of its input, and the names of formats it does not write,
// by which an OUTPUT named like one of those is refused before any work: a file called out.mp4
// that holds YUV4MPEG2 would only mislead. Adding an output format is a line in the table of
// output_format.cpp, its test, and its writer.
#pragma once

#include <string>

namespace zz::cli {

enum class Written { kPhoto, kVideo };

struct OutputFormat {
    const char* name;       // as the messages say it
    const char* extension;  // lower case, without the dot
};

// The format a photograph or a video stream is written in.
const OutputFormat& FormatFor(Written kind);

// The extension of a path's last component, in lower case; empty when it has none.
std::string Extension(const std::string& path);

// Empty when `output` may hold what is written for this kind of input: no extension, the format's
// own, or one the command does not know; otherwise the message that refuses it. `input` is the
// command's INPUT, for the command line the message suggests.
std::string MisnamedOutput(const std::string& output, Written kind, const std::string& input);

}  // namespace zz::cli
