#pragma once
// A render writes its picture into a buffer from its graph's pool, and the
// frames a preview shows are kept (by the frame cache and the monitor), so
// the pool is often empty when the next one comes: that render then writes
// into newly mapped memory, and on a 1080p frame the kernel's faulting in
// and zeroing of its 8 MB took about 3 ms of a ruler click. A worker with
// nothing else to do gives the pool a buffer of the last frame's size whose
// pages are already in, so the next render writes into memory that is
// ready. The picture does not change: the render writes every byte of the
// buffer it is handed, recycled or new.

#include <cstddef>

namespace tavik::mlt::timeline {
class CompiledTimeline;
}

namespace tavik::mlt_engine::session {

// Puts one buffer of `bytes`, its pages written, in the graph's pool unless
// the pool has an idle buffer already; answers whether it did. Nothing for
// zero bytes, nor for more than the pool keeps idle.
bool keep_spare_frame_buffer(mlt::timeline::CompiledTimeline& graph, std::size_t bytes);

}  // namespace tavik::mlt_engine::session
