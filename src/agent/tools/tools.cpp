#include "agent/tools/tools.hpp"

#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "sequence/sequence_edit.hpp"
#include "sequence/tracks_delta.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/undo.hpp"
#include "types/sequence.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools {

namespace {

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}


}  // namespace

TavikError ambiguous_media(std::string_view handle, const std::vector<const types::MediaItem*>& matches) {
    std::string names;
    for (std::size_t i = 0; i < matches.size() && i < 8; ++i) {
        if (i > 0) names += ", ";
        names += matches[i]->file_name;
    }
    return rejected("'" + std::string(handle) + "' matches " + std::to_string(matches.size()) + " media items (" +
                    names + ") \u2014 use a more specific name");
}

runtime::Task<void> begin_undo_group(state::app::AppState& state, std::string label) {
    sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
    locks.history().begin_sequence_group(std::move(label), std::nullopt);
}

runtime::Task<void> end_undo_group(state::app::AppState& state) {
    sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
    state::UndoStack* history = &locks.history();
    if (history->group_depth() == 0) co_return;
    auto& bookends = history->open_bookends();
    if (!bookends.empty()) bookends.pop_back();
    history->finish_group_level();
}

void emit_sequence_updated(platform::AppHandle& app, const types::Sequence& sequence) {
    // A sequence that the editor accepted always writes; should one not,
    // the page simply misses this update and reads the sequence later.
    auto written = json::to_value(sequence);
    if (!written) return;
    nlohmann::json payload = nlohmann::json::object();
    payload["sequence"] = std::move(*written);
    payload["sequenceRevision"] = sequence.version;
    app.emit_all(SEQUENCE_UPDATED_EVENT, payload);
}

void emit_sequence_updated_delta(platform::AppHandle& app, const commands::sequence::SequenceTracksDelta& delta) {
    auto written = json::to_value(delta);
    if (!written) return;
    nlohmann::json payload = nlohmann::json::object();
    payload["sequenceDelta"] = std::move(*written);
    app.emit_all(SEQUENCE_UPDATED_EVENT, payload);
}

std::string Applied::json() const {
    return "{\"clip_count\":" + std::to_string(clip_count) + ",\"ok\":true}";
}

Result<types::MediaItem> resolve_media_handle(std::span<const types::MediaItem> items, std::string_view handle) {
    const std::string_view trimmed = utils::trim_unicode_space(handle);
    if (trimmed.empty()) return std::unexpected(rejected("empty media handle"));

    std::vector<const types::MediaItem*> matches;
    for (const auto& item : items) {
        if (item.id.to_string() == trimmed || item.file_name == trimmed) matches.push_back(&item);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.size() > 1) return std::unexpected(ambiguous_media(trimmed, matches));

    const std::string needle = unicode_lower(trimmed);
    for (const auto& item : items) {
        if (unicode_lower(item.file_name).find(needle) != std::string::npos) matches.push_back(&item);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.size() > 1) return std::unexpected(ambiguous_media(trimmed, matches));
    return std::unexpected(rejected("no media matching '" + std::string(trimmed) + "' in the media bin"));
}

}  // namespace tavik::commands::agent_tools::tools
