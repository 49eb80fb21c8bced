// Opening a media file for one probe under its deadline.
#pragma once

#include "draft_decoder.hpp"

struct AVFormatContext;

namespace tavik::module {

// Opens `path` and reads its stream information with `deadline` as the
// interrupt budget. Returns 0 with the open input, or -2 (no memory, or the
// input failed while time remained) / -3 (the input failed after the
// deadline had passed).
int32_t open_probe_input(const char* path, InputDeadline& deadline, AVFormatContext** input);

} // namespace tavik::module
