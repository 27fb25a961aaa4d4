// Benchmark frames: the sample photograph scaled up to a video size, and a synthetic frame of hard
// edges and noise, both in the host's YC format.
#pragma once

#include <cstdint>
#include <string>

#include "support/embedded_host.h"

namespace zz::bench {

enum class Content { kPhoto, kEdges };

const char* ContentName(Content content);

// Built once per content and size; the edit image holds the frame, pitch = width.
const HostImage& Frame(Content content, int32_t width, int32_t height);

// Where the photograph is read from (ZZ_BENCH_PHOTO in the environment overrides it).
std::string PhotoPath();

}  // namespace zz::bench
