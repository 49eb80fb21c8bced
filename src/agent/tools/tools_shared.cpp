// The write, hash, syntax and view services every agent tool shares.

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/tools.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/project.hpp"
#include "types/transition.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::commands::agent_tools::tools {

namespace {

bool ends_with_tavik_any_case(std::string_view path) {
    constexpr std::string_view kSuffix = ".tavik";
    if (path.size() < kSuffix.size()) return false;
    std::string_view tail = path.substr(path.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i]) return false;
    }
    return true;
}

bool outside_media_bin(const types::MediaItem& item) { return item.folder_id && item.folder_id->is_nil(); }

void add_fade(nlohmann::json& entry, std::string_view edge, const types::AudioCrossfade& fade) {
    auto curve = json::to_value(fade.curve);
    entry[std::string(edge) + "_curve"] = curve ? std::move(*curve) : nlohmann::json();
    entry[std::string(edge) + "_sec"] = fade.duration.to_seconds();
}

}  // namespace

runtime::Task<Result<void>> write_atomic(std::filesystem::path path, std::string bytes) {
    auto writing = utils::write_bytes_atomic(std::move(path), std::move(bytes));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(TavikError::io("agent write: " + written.error().to_string()));
    co_return Result<void>{};
}

runtime::Task<void> stamp_self_write(state::app::AppState& state, std::filesystem::path path) {
    auto stamping = commands::project::stamp_self_write(state, std::move(path));
    co_await std::move(stamping);
}

AgentView::AgentView(const types::ProjectState& project) : original_(&project) {
    std::set<utils::Uuid> used;
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                if (const auto* clip = item.get_if<types::clip::Clip>()) used.insert(clip->media_ref);
            }
        }
    }
    auto hidden = [&](const types::MediaItem& item) { return outside_media_bin(item) && !used.contains(item.id); };
    bool any_hidden = false;
    for (const auto& item : project.media_items) any_hidden = any_hidden || hidden(item);
    if (!any_hidden) return;
    filtered_ = std::make_unique<types::ProjectState>(project);
    std::erase_if(filtered_->media_items, hidden);
}

AgentView::~AgentView() = default;

const types::ProjectState& AgentView::project() const { return filtered_ ? *filtered_ : *original_; }

std::string sha256_hex(std::string_view bytes) { return utils::sha256_hex(bytes); }

Result<void> validate_tavik_syntax(std::string_view path, std::string_view text) {
    if (!ends_with_tavik_any_case(path)) return {};
    auto parsed = taviklang::parser::parse(text);
    if (parsed) return {};
    return std::unexpected(error_kind::AgentToolRejected{".tavik syntax error in " + std::string(path) + ": " +
                                                         parsed.error().to_string()});
}

std::vector<nlohmann::json> audio_fades(const types::ProjectState& view) {
    std::vector<nlohmann::json> out;
    for (const auto& sequence : view.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip == nullptr || (!clip->audio_crossfade_in && !clip->audio_crossfade_out)) continue;
                nlohmann::json entry = nlohmann::json::object();
                entry["clip_id"] = clip->id.to_string();
                if (clip->audio_crossfade_in) add_fade(entry, "fade_in", *clip->audio_crossfade_in);
                if (clip->audio_crossfade_out) add_fade(entry, "fade_out", *clip->audio_crossfade_out);
                out.push_back(std::move(entry));
            }
        }
    }
    return out;
}

}  // namespace tavik::commands::agent_tools::tools
