#include "state/undo.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "runtime/sync.hpp"
#include "state/undo_action.hpp"

namespace tavik::state {

UndoEntry::UndoEntry() = default;
UndoEntry::UndoEntry(std::string l, UndoActions r, UndoActions u, json::UtcDateTime t)
    : label(std::move(l)), redo(std::move(r)), undo(std::move(u)), time(t) {}
UndoEntry::UndoEntry(const UndoEntry&) = default;
UndoEntry::UndoEntry(UndoEntry&&) noexcept = default;
UndoEntry& UndoEntry::operator=(const UndoEntry&) = default;
UndoEntry& UndoEntry::operator=(UndoEntry&&) noexcept = default;
UndoEntry::~UndoEntry() = default;

PendingGroup::PendingGroup() = default;
PendingGroup::PendingGroup(std::string l) : label(std::move(l)) {}
PendingGroup::PendingGroup(const PendingGroup&) = default;
PendingGroup::PendingGroup(PendingGroup&&) noexcept = default;
PendingGroup& PendingGroup::operator=(const PendingGroup&) = default;
PendingGroup& PendingGroup::operator=(PendingGroup&&) noexcept = default;
PendingGroup::~PendingGroup() = default;

std::int64_t timestamp_ms(json::UtcDateTime time) {
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

// The latest shared copy of each snapshot part, by identity. Weak, so the
// pool never keeps a part alive that no entry holds any more.
struct UndoStack::SnapshotPool {
    std::unordered_map<utils::Uuid, std::weak_ptr<const types::Sequence>> sequences;
    std::weak_ptr<const std::vector<types::MediaItem>> media_items;
    std::weak_ptr<const std::vector<types::MediaFolder>> media_folders;
    std::weak_ptr<const types::ProjectSettings> settings;

    template <class T>
    static void share_one(std::weak_ptr<const T>& pooled, std::shared_ptr<const T>& part) {
        if (!part) return;
        if (auto known = pooled.lock()) {
            if (known == part) return;
            if (*known == *part) {
                part = std::move(known);
                return;
            }
        }
        pooled = part;
    }

    void share(ProjectSnapshot& snapshot) {
        share_one(media_items, snapshot.media_items);
        share_one(media_folders, snapshot.media_folders);
        share_one(settings, snapshot.project_settings);
        for (auto& sequence : snapshot.sequences) share_sequence(sequence);
    }
    void share_sequence(std::shared_ptr<const types::Sequence>& sequence) {
        if (!sequence) return;
        share_one(sequences[sequence->id], sequence);
    }

    // A part equal to the pooled one, without copying it; else a new copy.
    template <class T>
    static std::shared_ptr<const T> take(std::weak_ptr<const T>& pooled, const T& live) {
        if (auto known = pooled.lock(); known && *known == live) return known;
        auto made = std::make_shared<const T>(live);
        pooled = made;
        return made;
    }
};

UndoStack::UndoStack(std::size_t max_entries, std::shared_ptr<runtime::Notify> group_waiter)
    : max_entries_(max_entries), group_waiter_(std::move(group_waiter)), pool_(std::make_unique<SnapshotPool>()) {}
UndoStack::UndoStack(UndoStack&&) noexcept = default;
UndoStack& UndoStack::operator=(UndoStack&&) noexcept = default;
UndoStack::~UndoStack() = default;

void UndoStack::share(UndoActions& actions) {
    for (UndoAction& action : actions) {
        if (auto* replace = std::get_if<undo_action::ReplaceProjectState>(&action)) {
            pool_->share(replace->state);
        } else if (auto* project = std::get_if<undo_action::Project>(&action)) {
            if (auto* insert = std::get_if<undo_action::InsertSequence>(&project->action)) {
                pool_->share_sequence(insert->sequence);
            }
        }
    }
}

ProjectSnapshot UndoStack::snapshot(const types::ProjectState& state) {
    ProjectSnapshot out;
    out.project_info = state.project_info;
    out.media_items = SnapshotPool::take(pool_->media_items, state.media_items);
    out.media_folders = SnapshotPool::take(pool_->media_folders, state.media_folders);
    out.project_settings = SnapshotPool::take(pool_->settings, state.project_settings);
    out.sequences.reserve(state.sequences.size());
    for (const types::Sequence& sequence : state.sequences) {
        out.sequences.push_back(SnapshotPool::take(pool_->sequences[sequence.id], sequence));
    }
    out.active_sequence_id = state.active_sequence_id;
    out.is_dirty = state.is_dirty;
    return out;
}

void UndoStack::push(std::string label, UndoActions redo, UndoActions undo) {
    share(redo);
    share(undo);
    if (current_ <= entries_.size()) entries_.resize(current_);
    entries_.emplace_back(std::move(label), std::move(redo), std::move(undo),
                          std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    current_ = entries_.size();
    if (entries_.size() > max_entries_) {
        const std::size_t removed = entries_.size() - max_entries_;
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(removed));
        current_ = entries_.size();
        group_start_ = group_start_ > removed ? group_start_ - removed : 0;
    }
}

void UndoStack::begin_sequence_group(std::string label, std::optional<utils::Uuid> target) {
    if (group_depth_ == 0) {
        group_start_ = current_;
        pending_group_.emplace(std::move(label));
        group_depth_ = 1;
    } else {
        ++group_depth_;
    }
    open_bookends_.push_back(target);
}

void UndoStack::push_to_group(UndoActions redo, UndoActions undo) {
    if (!pending_group_) return;
    share(redo);
    share(undo);
    auto& group = *pending_group_;
    group.redo.insert(group.redo.end(), std::make_move_iterator(redo.begin()),
                      std::make_move_iterator(redo.end()));
    group.undo.insert(group.undo.begin(), std::make_move_iterator(undo.begin()),
                      std::make_move_iterator(undo.end()));
}

void UndoStack::record(std::string label, UndoActions redo, UndoActions undo) {
    if (group_open()) {
        push_to_group(std::move(redo), std::move(undo));
    } else {
        push(std::move(label), std::move(redo), std::move(undo));
    }
}

void UndoStack::finish_group_level() {
    if (group_depth_ == 0) return;  // absorbed: callers check the depth first
    if (--group_depth_ > 0) return;
    std::optional<PendingGroup> group = std::exchange(pending_group_, std::nullopt);
    if (group && (!group->redo.empty() || !group->undo.empty())) {
        push(std::move(group->label), std::move(group->redo), std::move(group->undo));
    }
    if (group_waiter_) group_waiter_->notify_one();
}

void UndoStack::rename_pending_group(std::string label) {
    if (pending_group_) pending_group_->label = std::move(label);
}

std::optional<UndoMark> UndoStack::mark() const {
    if (!pending_group_) return std::nullopt;
    return UndoMark{pending_group_->redo.size(), pending_group_->undo.size()};
}

UndoActions UndoStack::reverse_since_mark(std::size_t undo_mark) const {
    if (!pending_group_) return {};
    const auto& undo = pending_group_->undo;
    const std::size_t n = undo.size() > undo_mark ? undo.size() - undo_mark : 0;
    return UndoActions(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(n));
}

void UndoStack::truncate_group(std::size_t redo_mark, std::size_t undo_mark) {
    if (!pending_group_) return;
    auto& group = *pending_group_;
    if (redo_mark <= group.redo.size()) group.redo.resize(redo_mark);
    const std::size_t n = group.undo.size() > undo_mark ? group.undo.size() - undo_mark : 0;
    group.undo.erase(group.undo.begin(), group.undo.begin() + static_cast<std::ptrdiff_t>(n));
}

void UndoStack::clear() {
    entries_.clear();
    current_ = 0;
    // A stale start would put the next history's first entries "before the
    // group" and refuse their undo as outside the agent's turn.
    group_start_ = 0;
    group_depth_ = 0;
    open_bookends_.clear();
    pending_group_.reset();
}

std::vector<UndoHistoryEntry> UndoStack::history() const {
    std::vector<UndoHistoryEntry> out;
    out.reserve(entries_.size());
    for (const UndoEntry& e : entries_) out.push_back({e.label, timestamp_ms(e.time)});
    return out;
}

void UndoStack::remove_project_file_trash(const utils::Uuid& operation_id) {
    const auto refers = [&](const UndoActions& actions) {
        return std::any_of(actions.begin(), actions.end(), [&](const UndoAction& a) {
            if (const auto* r = a.project_as<undo_action::RequarantineTrash>()) {
                return r->batch.operation_id == operation_id;
            }
            if (const auto* r = a.project_as<undo_action::RestoreTrash>()) {
                return r->batch.operation_id == operation_id;
            }
            return false;
        });
    };
    std::vector<UndoEntry> kept;
    kept.reserve(entries_.size());
    std::size_t current = current_;
    std::size_t group_start = group_start_;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (refers(entries_[i].redo) || refers(entries_[i].undo)) {
            if (i < current_ && current > 0) --current;
            if (i < group_start_ && group_start > 0) --group_start;
        } else {
            kept.push_back(std::move(entries_[i]));
        }
    }
    entries_ = std::move(kept);
    current_ = current;
    group_start_ = group_start;
}

void UndoStack::set_group_waiter(std::shared_ptr<runtime::Notify> waiter) { group_waiter_ = std::move(waiter); }

}  // namespace tavik::state
