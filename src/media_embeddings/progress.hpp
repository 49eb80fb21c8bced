#pragma once
// The process-wide record of the window being indexed, which the status
// command shows. A newer window replaces an older one's record, and an
// older window's end never clears a newer one's.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "utils/uuid.hpp"

namespace tavik::media_embeddings::progress {

using ProjectKey = std::optional<utils::Uuid>;

class [[nodiscard]] Window {
public:
    static Window start(ProjectKey project, std::string media_id);
    void phase(const char* phase) const;

    Window(Window&& other) noexcept : id_(other.id_), live_(std::exchange(other.live_, false)) {}
    Window& operator=(Window&&) = delete;
    Window(const Window&) = delete;
    ~Window();

    std::uint64_t id() const { return id_; }

private:
    explicit Window(std::uint64_t id) : id_(id) {}
    std::uint64_t id_;
    bool live_ = true;
};

// {"media_id", "phase"} of the current record when it belongs to `project`.
std::optional<nlohmann::json> snapshot(const ProjectKey& project);

}  // namespace tavik::media_embeddings::progress
