#pragma once
// The export render queue held in memory. One queue serves every window of
// the process: each window's render domain holds a handle on the same one.

#include <cstddef>
#include <string>
#include <vector>

namespace tavik::commands::export_types {

struct RenderJob {
    std::string id;
};

struct RenderQueueState {
    std::vector<RenderJob> jobs;  // in queue order
};

}  // namespace tavik::commands::export_types
