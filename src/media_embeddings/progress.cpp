#include "media_embeddings/progress.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace tavik::media_embeddings::progress {

namespace {
struct Active {
    std::uint64_t id;
    ProjectKey project;
    std::string media_id;
    const char* phase;
};

std::atomic<std::uint64_t> NEXT{0};
std::mutex ACTIVE_LOCK;
std::optional<Active> ACTIVE;  // guarded by ACTIVE_LOCK
}  // namespace

Window Window::start(ProjectKey project, std::string media_id) {
    const std::uint64_t id = NEXT.fetch_add(1);
    std::lock_guard lock(ACTIVE_LOCK);
    ACTIVE = Active{id, std::move(project), std::move(media_id), "preparing"};
    return Window(id);
}

void Window::phase(const char* phase) const {
    std::lock_guard lock(ACTIVE_LOCK);
    if (ACTIVE && ACTIVE->id == id_) ACTIVE->phase = phase;
}

Window::~Window() {
    if (!live_) return;
    std::lock_guard lock(ACTIVE_LOCK);
    if (ACTIVE && ACTIVE->id == id_) ACTIVE.reset();
}

std::optional<nlohmann::json> snapshot(const ProjectKey& project) {
    std::lock_guard lock(ACTIVE_LOCK);
    if (!ACTIVE || ACTIVE->project != project) return std::nullopt;
    return nlohmann::json{{"media_id", ACTIVE->media_id}, {"phase", ACTIVE->phase}};
}

}  // namespace tavik::media_embeddings::progress
