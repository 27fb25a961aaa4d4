#include <malloc.h>

#include "cli/app.h"

int main(int argc, char** argv) {
    // The filter obtains its work planes afresh for every frame (12 MB at 1080p). Left to its
    // defaults, glibc maps blocks of this size anew each time and returns them on free, so that
    // every frame would fault in and zero all of that memory again, which costs nearly as much
    // as filtering it. A command that runs one stream keeps freed memory for the next frame.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    return zz::cli::Main(argc, argv);
}
