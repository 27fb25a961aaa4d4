// What an input is, from its first bytes: a picture or stream we read, or something else that
// deserves a better message than "corrupt".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zz::cli {

enum class InputKind { kEmpty, kPng, kJpeg, kY4m, kOther };

// How many leading bytes SniffInput and DescribeOther look at.
inline constexpr size_t kSniffBytes = 16;

InputKind SniffInput(std::span<const uint8_t> head);

// For kOther: what the input looks like ("an MP4 or QuickTime file"), or "" when unknown.
std::string DescribeOther(std::span<const uint8_t> head);
// True when the input looks like a still picture of a format we do not read (so the hint should
// be a conversion to PNG rather than the video pipe).
bool IsOtherPicture(std::span<const uint8_t> head);

}  // namespace zz::cli
