#include "mlt_engine/session/spare_frame_buffer.hpp"

#include "tavik-mlt/frame_bytes.hpp"
#include "tavik-mlt/timeline/graph.hpp"

namespace tavik::mlt_engine::session {

bool keep_spare_frame_buffer(mlt::timeline::CompiledTimeline& graph, std::size_t bytes) {
    mlt::FrameBufferPool& pool = graph.graph().frame_pool;
    // A buffer larger than the pool keeps idle would be freed as soon as
    // it was made.
    if (bytes == 0 || bytes > mlt::FrameBufferPool::kMaxIdleBytes || pool.idle_count() > 0) return false;
    mlt::FrameBytes spare = pool.take(bytes);
    // Writing each byte is what maps its page in; the buffer goes back to
    // the pool, still mapped, when `spare` does.
    spare.buffer().resize(bytes);
    return true;
}

}  // namespace tavik::mlt_engine::session
