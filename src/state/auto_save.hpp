#pragma once
// Dirty-file marks: which files of a project the next save must rewrite, the
// time of the last edit, and a wake-up for the savers. Edits mark; the
// multi-file save captures the marks with its snapshot, writes, and clears
// exactly what it captured, so a mark made while it wrote stays.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "runtime/runtime.hpp"
#include "runtime/guarded.hpp"
#include "runtime/sync.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {

// The auto-save record of one project window: the preferences in force for
// it and its auto-save bookkeeping. A fresh window starts with the defaults
// until the saved preferences are applied to it; nothing here is persisted.
struct AutoSaveState {
    static constexpr std::uint64_t kDefaultIntervalSecs = 300;

    // Set by a successful save, read by the auto-save status.
    runtime::MutexLocked<std::optional<std::chrono::system_clock::time_point>> last_saved_at;
    // Serialises the preference commands issued from this window.
    runtime::AsyncMutex preference_lock;
    runtime::MutexLocked<std::uint64_t> interval_secs{kDefaultIntervalSecs};
    // Wakes the window's running auto-save loop; none until a loop runs.
    runtime::MutexLocked<std::shared_ptr<runtime::Notify>> loop_wake;
    // Read without a lock by the loop and the status.
    std::atomic<bool> enabled{true};
    // The project was opened over a session lock another process left.
    std::atomic<bool> stale_session_lock{false};
};

class DirtyFiles {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Marks {
        std::set<utils::Uuid> sequences;  // sequence files to rewrite
        bool media_index = false;
        bool project_header = false;  // the entry file
        bool meta = false;            // the application-metadata sidecar
        std::optional<TimePoint> last_edit;

        friend bool operator==(const Marks&, const Marks&) = default;
    };

    // The marks at one moment, with the count of marks made until then, so
    // that a later clear can tell a mark it saw from one made afterwards.
    struct Captured {
        Marks marks;
        std::uint64_t generation = 0;
    };

    DirtyFiles() = default;
    DirtyFiles(const DirtyFiles&) = delete;
    DirtyFiles& operator=(const DirtyFiles&) = delete;

    // Each mark records the time and wakes one saver. The marks' mutex is held
    // only for the update, so marks may be made with or without the project
    // lifecycle lock held.
    runtime::Task<void> mark_sequence(utils::Uuid id);
    runtime::Task<void> mark_media_index();
    runtime::Task<void> mark_project_header();
    runtime::Task<void> mark_meta();

    // Forgets what must be rewritten; the time of the last edit stays.
    runtime::Task<void> clear();
    runtime::Task<std::optional<TimePoint>> last_edit();
    // A copy of all marks, for the save that consumes them.
    runtime::Task<Marks> marks();
    // The marks as a save takes them with its snapshot.
    runtime::Task<Captured> capture();
    // Forgets the captured marks that no edit has made again since the
    // capture; a sequence or flag marked afterwards stays marked.
    runtime::Task<void> clear_captured(const Captured& captured);

    // Returns once a mark has been made. A mark made while nobody waits is
    // kept (one at most), so the next call returns at once.
    runtime::Task<void> edited();

    // The wake-up signal itself, for a saver task that outlives a borrow.
    std::shared_ptr<runtime::Notify> wake() const { return wake_; }

private:
    template <typename Change>
    runtime::Task<void> mark(Change change);

    std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
    runtime::AsyncMutex mutex_;
    Marks marks_;  // guarded by mutex_
    // Guarded by mutex_: the count of marks made, and for each mark set the
    // count at its latest making.
    std::uint64_t generation_ = 0;
    std::map<utils::Uuid, std::uint64_t> sequence_generation_;
    std::uint64_t media_index_generation_ = 0;
    std::uint64_t project_header_generation_ = 0;
    std::uint64_t meta_generation_ = 0;
};

}  // namespace tavik::state
