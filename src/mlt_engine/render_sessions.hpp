#pragma once
// The render session managers as a project close sees them: the program
// graphs' render worker and the frame render sessions, both asked to drop
// every graph they hold. Managed state once the render worker runs; until
// it does neither holds a graph, and invalidating succeeds at once.

#include <expected>
#include <string>

namespace tavik::mlt_engine {

struct MltSessionError {
    std::string message;
};

// The program-graph render worker's sessions.
class MltSessionManager {
public:
    virtual ~MltSessionManager() = default;
    // Asks the worker to invalidate all its graphs and waits for its reply.
    virtual std::expected<void, MltSessionError> invalidate_all() { return {}; }
};

// The five frame render sessions.
class MltFrameSessionManager {
public:
    virtual ~MltFrameSessionManager() = default;
    // Invalidates the sessions one after the other, stopping at the first
    // error.
    virtual std::expected<void, MltSessionError> invalidate_all() { return {}; }
};

}  // namespace tavik::mlt_engine
