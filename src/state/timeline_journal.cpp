#include "state/timeline_journal.hpp"

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "edit/edit_command.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"

namespace tavik::state {

LiveEdit::LiveEdit() = default;
LiveEdit::LiveEdit(const LiveEdit&) = default;
LiveEdit::LiveEdit(LiveEdit&&) noexcept = default;
LiveEdit& LiveEdit::operator=(const LiveEdit&) = default;
LiveEdit& LiveEdit::operator=(LiveEdit&&) noexcept = default;
LiveEdit::~LiveEdit() = default;

namespace {

struct LiveKey {
    utils::Uuid sequence_id;
    std::string key;
    friend bool operator==(const LiveKey&, const LiveKey&) = default;
};

// Seeded per journal, so that the order of a map never leaks between runs.
struct LiveKeyHash {
    std::size_t seed;
    std::size_t operator()(const LiveKey& k) const {
        std::size_t h = seed ^ std::hash<utils::Uuid>{}(k.sequence_id);
        h ^= std::hash<std::string>{}(k.key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

std::size_t random_seed() {
    std::random_device device;
    return (static_cast<std::size_t>(device()) << 32) ^ device();
}

}  // namespace

struct TimelineJournal::Impl {
    std::vector<TimelineEdit> entries;
    std::unordered_map<LiveKey, LiveEdit, LiveKeyHash> live_edits{0, LiveKeyHash{random_seed()}};
};

TimelineJournal::TimelineJournal() : impl_(std::make_unique<Impl>()) {}
TimelineJournal::TimelineJournal(TimelineJournal&&) noexcept = default;
TimelineJournal& TimelineJournal::operator=(TimelineJournal&&) noexcept = default;
TimelineJournal::~TimelineJournal() = default;

void TimelineJournal::bind(const types::ProjectState& project) {
    const json::UtcDateTime created = project.project_info.created_at;
    if (bound_created_at_ && *bound_created_at_ == created) return;
    impl_->entries.clear();
    impl_->live_edits.clear();
    bound_created_at_ = created;
}

void TimelineJournal::push(const types::ProjectState& project, const utils::Uuid& sequence_id,
                           TimelineAction action) {
    bind(project);
    auto& live = impl_->live_edits;
    if (const auto* e = std::get_if<timeline_action::Edit>(&action)) {
        live.erase(LiveKey{sequence_id, preview_key_value(preview_value(*e->command))});
    } else {
        std::erase_if(live, [&](const auto& item) { return item.first.sequence_id == sequence_id; });
    }
    impl_->entries.push_back(TimelineEdit{utils::Uuid::v4(), sequence_id, std::move(action)});
}

void TimelineJournal::preview(const types::ProjectState& project, const utils::Uuid& sequence_id,
                              const commands::edit::EditCommand& command,
                              std::span<const commands::edit::EditCommand> inverse, Clock::time_point now) {
    bind(project);
    const nlohmann::json value = preview_value(command);
    LiveKey key{sequence_id, preview_key_value(value)};
    auto [it, opened] = impl_->live_edits.try_emplace(key);
    LiveEdit& live = it->second;
    if (opened) {
        live.sequence_id = sequence_id;
        live.key = key.key;
        live.inverse.assign(inverse.begin(), inverse.end());
    }
    live.last_command = std::make_shared<const commands::edit::EditCommand>(command);
    live.last_activity = now;
    if (live.inverse.size() == 1 && json_equal(preview_value(live.inverse.front()), value)) {
        impl_->live_edits.erase(it);  // back where the drag started
    }
}

void TimelineJournal::acknowledge(std::span<const TimelineEdit> edits) {
    if (edits.empty()) return;
    std::unordered_set<utils::Uuid> ids;
    for (const TimelineEdit& e : edits) ids.insert(e.id);
    std::erase_if(impl_->entries, [&](const TimelineEdit& e) { return ids.contains(e.id); });
}

void TimelineJournal::clear(const types::ProjectState& project) {
    bind(project);
    impl_->entries.clear();
    impl_->live_edits.clear();
}

std::vector<TimelineEdit> TimelineJournal::entries() const { return impl_->entries; }
std::size_t TimelineJournal::size() const { return impl_->entries.size(); }
std::size_t TimelineJournal::live_edit_count() const { return impl_->live_edits.size(); }

std::vector<LiveEdit> TimelineJournal::take_live_edits(const std::function<bool(const LiveEdit&)>& which) {
    std::vector<LiveEdit> out;
    auto& live = impl_->live_edits;
    for (auto it = live.begin(); it != live.end();) {
        if (!which || which(it->second)) {
            out.push_back(std::move(it->second));
            it = live.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::vector<LiveEdit> TimelineJournal::take_idle_live_edits(Clock::time_point now, Clock::duration bound) {
    return take_live_edits([&](const LiveEdit& e) { return now - e.last_activity >= bound; });
}

}  // namespace tavik::state
