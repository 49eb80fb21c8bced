#pragma once
// Program cache warming (least form: only what the segment cache needs).

namespace tavik::commands::cache {

// Stops the request being worked on and drops the waiting one. Any thread.
void cancel_program_cache_warming();

}  // namespace tavik::commands::cache
