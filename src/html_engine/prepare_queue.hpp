#pragma once
// The pages a host opens and warms in the background for the preview. One
// short-lived thread per host works through the lists, front first, and
// ends when both are empty; new requests replace what is still waiting, so
// the thread always follows the latest one.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "html_engine/graphics_placement.hpp"

namespace tavik::html_engine_host {

class HtmlCompositions;

struct PrepareQueue {
    std::optional<double> step;  // playback step of the warm entries
    std::vector<std::filesystem::path> opens;
    std::vector<html_engine::GraphicsPlacement> warm;
    bool running = false;  // a preparation thread of the host is active
};

// After `opens` or `warm` was replaced under `queue_lock`: starts the
// host's preparation thread when there is work and none runs. Releases the
// lock.
void start_preparation(HtmlCompositions& host, std::unique_lock<std::mutex>& queue_lock);

// The preparation thread's body.
void queue_preparation(std::shared_ptr<HtmlCompositions> host);

}  // namespace tavik::html_engine_host
