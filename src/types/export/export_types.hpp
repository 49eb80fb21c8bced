#pragma once
// The export render queue's records and the queue held in memory.
//
// The records have one JSON form, snake_case and in declaration order, in
// the queue commands' answers, in the events "render-queue-status" and
// "render-progress", and in the items of render_queue.json:
//
//   RenderQueueItem item{.id = utils::Uuid::v4(), .sequence_id = seq, .output_path = "/v/a.mp4",
//                        .settings = settings, .status = render_status::Pending{}};
//   json::to_text(item);  // {"id":"…","sequence_id":"…","output_path":"/v/a.mp4","settings":{…},
//                         //  "status":{"type":"pending"},"overwrite":false}
//
// One queue serves every window of the process: each window's render domain
// holds a handle on the same RenderQueueState behind one asynchronous mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/export/loudness.hpp"
#include "types/export/settings.hpp"
#include "types/project_model/project_id_map.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::export_types {

inline constexpr std::string_view kRenderQueueStatusEvent = "render-queue-status";
inline constexpr std::string_view kRenderProgressEvent = "render-progress";

namespace render_status {
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Rendering {
    float progress = 0;  // 0.0 to 1.0
    friend bool operator==(const Rendering&, const Rendering&) = default;
};
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
    std::string message;  // shown to the user as it stands
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace render_status

// Where a job stands; it only moves forward: pending, rendering, then one of
// completed, failed or cancelled.
using RenderStatus = std::variant<render_status::Pending, render_status::Rendering, render_status::Completed,
                                  render_status::Failed, render_status::Cancelled>;

inline bool is_pending(const RenderStatus& s) { return std::holds_alternative<render_status::Pending>(s); }
inline bool is_rendering(const RenderStatus& s) { return std::holds_alternative<render_status::Rendering>(s); }

// One export job.
struct RenderQueueItem {
    utils::Uuid id;
    utils::Uuid sequence_id;
    std::string output_path;
    types::export_::ExportSettings settings;
    RenderStatus status;
    // Whether a file already at output_path may be replaced.
    bool overwrite = false;
    // The report of a loudness-normalised render, once one has produced it.
    std::optional<types::export_::ExportLoudnessReport> loudness;
    // What the page shows before the render starts, such as the media that
    // will export as black because it is offline.
    std::optional<std::string> warning;

    friend bool operator==(const RenderQueueItem&, const RenderQueueItem&) = default;
};

// The queue as the page sees it.
struct RenderQueueStatus {
    std::vector<RenderQueueItem> items;  // queue order, every status
    bool is_running = false;
};

// Progress of baking an item's titles and graphics.
struct GraphicsPrepProgress {
    std::uint64_t finished = 0;
    std::uint64_t total = 0;
    float fraction = 0;
};

// The payload of "render-progress".
struct RenderProgressEvent {
    utils::Uuid item_id;
    float progress = 0;              // of this item, 0.0 to 1.0
    std::uint64_t current_index = 0;  // position in the running pass, from 0
    std::uint64_t total_items = 0;    // pending when the pass started
    std::uint64_t current_command = 0;
    std::uint64_t total_commands = 1;
    std::optional<GraphicsPrepProgress> graphics;  // left out when absent
};

// The one render queue of the process.
struct RenderQueueState {
    std::vector<RenderQueueItem> items;  // queue order
    // The project each item was queued from, when the queuing window had one.
    types::project_model::ProjectIdMap item_projects;
    // The cancel flag of the item being rendered; null when none is installed.
    // Stored with release ordering, read with acquire ordering.
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    bool is_running = false;
    bool cancel_requested = false;
    // Whether render_queue.json has been read into this state in this process.
    bool restored = false;

    // The queued item with this id, or null.
    RenderQueueItem* find(const utils::Uuid& id) {
        for (RenderQueueItem& item : items) {
            if (item.id == id) return &item;
        }
        return nullptr;
    }
    RenderQueueStatus status() const { return RenderQueueStatus{items, is_running}; }
};

}  // namespace tavik::commands::export_types

namespace tavik::json {

template <>
struct Codec<commands::export_types::render_status::Pending>
    : Record<commands::export_types::render_status::Pending, "variant RenderStatus::Pending"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::export_types::render_status::Rendering>
    : Record<commands::export_types::render_status::Rendering, "variant RenderStatus::Rendering"> {
    using S = commands::export_types::render_status::Rendering;
    static constexpr auto fields = std::tuple{field<"progress">(&S::progress)};
};
template <>
struct Codec<commands::export_types::render_status::Completed>
    : Record<commands::export_types::render_status::Completed, "variant RenderStatus::Completed"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::export_types::render_status::Failed>
    : Record<commands::export_types::render_status::Failed, "variant RenderStatus::Failed"> {
    using S = commands::export_types::render_status::Failed;
    static constexpr auto fields = std::tuple{field<"message">(&S::message)};
};
template <>
struct Codec<commands::export_types::render_status::Cancelled>
    : Record<commands::export_types::render_status::Cancelled, "variant RenderStatus::Cancelled"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::export_types::RenderStatus>
    : TaggedEnum<commands::export_types::RenderStatus, "RenderStatus", "type"> {
    static constexpr auto tags =
        std::array<std::string_view, 5>{"pending", "rendering", "completed", "failed", "cancelled"};
};

template <>
struct Codec<commands::export_types::RenderQueueItem>
    : Record<commands::export_types::RenderQueueItem, "RenderQueueItem"> {
    using I = commands::export_types::RenderQueueItem;
    static constexpr auto fields = std::tuple{
        field<"id">(&I::id),
        field<"sequence_id">(&I::sequence_id),
        field<"output_path">(&I::output_path),
        field<"settings">(&I::settings),
        field<"status">(&I::status),
        field<"overwrite">(&I::overwrite).with_default(),
        field<"loudness">(&I::loudness).skip_if_absent(),
        field<"warning">(&I::warning).skip_if_absent(),
    };
};

template <>
struct Codec<commands::export_types::RenderQueueStatus>
    : Record<commands::export_types::RenderQueueStatus, "RenderQueueStatus"> {
    using S = commands::export_types::RenderQueueStatus;
    static constexpr auto fields = std::tuple{
        field<"items">(&S::items),
        field<"is_running">(&S::is_running),
    };
};

template <>
struct Codec<commands::export_types::GraphicsPrepProgress>
    : Record<commands::export_types::GraphicsPrepProgress, "GraphicsPrepProgress"> {
    using G = commands::export_types::GraphicsPrepProgress;
    static constexpr auto fields = std::tuple{
        field<"finished">(&G::finished),
        field<"total">(&G::total),
        field<"fraction">(&G::fraction),
    };
};

template <>
struct Codec<commands::export_types::RenderProgressEvent>
    : Record<commands::export_types::RenderProgressEvent, "RenderProgressEvent"> {
    using E = commands::export_types::RenderProgressEvent;
    static constexpr auto fields = std::tuple{
        field<"item_id">(&E::item_id),
        field<"progress">(&E::progress),
        field<"current_index">(&E::current_index),
        field<"total_items">(&E::total_items),
        field<"current_command">(&E::current_command),
        field<"total_commands">(&E::total_commands),
        field<"graphics">(&E::graphics).skip_if_absent(),
    };
};

}  // namespace tavik::json

// Compiled once, in export_types.cpp.
TAVIK_JSON_EXTERN(tavik::commands::export_types::render_status::Pending);
TAVIK_JSON_EXTERN(tavik::commands::export_types::render_status::Rendering);
TAVIK_JSON_EXTERN(tavik::commands::export_types::render_status::Completed);
TAVIK_JSON_EXTERN(tavik::commands::export_types::render_status::Failed);
TAVIK_JSON_EXTERN(tavik::commands::export_types::render_status::Cancelled);
TAVIK_JSON_EXTERN(tavik::commands::export_types::RenderStatus);
TAVIK_JSON_EXTERN(tavik::commands::export_types::RenderQueueItem);
TAVIK_JSON_EXTERN(tavik::commands::export_types::RenderQueueStatus);
TAVIK_JSON_EXTERN(tavik::commands::export_types::GraphicsPrepProgress);
TAVIK_JSON_EXTERN(tavik::commands::export_types::RenderProgressEvent);
