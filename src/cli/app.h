// The zarididaz command as a function: parses the command line, runs, reports, and returns the
// exit status.
#pragma once

namespace zz::cli {

int Main(int argc, char** argv);

}  // namespace zz::cli
