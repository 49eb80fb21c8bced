#include "state/auto_save.hpp"

namespace tavik::state {

template <typename Change>
runtime::Task<void> DirtyFiles::mark(Change change) {
    {
        auto guard = co_await mutex_.lock();
        ++generation_;
        change(marks_);
        marks_.last_edit = std::chrono::system_clock::now();
    }
    wake_->notify_one();
}

runtime::Task<void> DirtyFiles::mark_sequence(utils::Uuid id) {
    co_await mark([this, id](Marks& m) {
        m.sequences.insert(id);
        sequence_generation_[id] = generation_;
    });
}

runtime::Task<void> DirtyFiles::mark_media_index() {
    co_await mark([this](Marks& m) {
        m.media_index = true;
        media_index_generation_ = generation_;
    });
}

runtime::Task<void> DirtyFiles::mark_project_header() {
    co_await mark([this](Marks& m) {
        m.project_header = true;
        project_header_generation_ = generation_;
    });
}

runtime::Task<void> DirtyFiles::mark_meta() {
    co_await mark([this](Marks& m) {
        m.meta = true;
        meta_generation_ = generation_;
    });
}

runtime::Task<void> DirtyFiles::clear() {
    auto guard = co_await mutex_.lock();
    marks_.sequences.clear();
    marks_.media_index = false;
    marks_.project_header = false;
    marks_.meta = false;
    sequence_generation_.clear();
}

runtime::Task<std::optional<DirtyFiles::TimePoint>> DirtyFiles::last_edit() {
    auto guard = co_await mutex_.lock();
    co_return marks_.last_edit;
}

runtime::Task<DirtyFiles::Marks> DirtyFiles::marks() {
    auto guard = co_await mutex_.lock();
    co_return marks_;
}

runtime::Task<DirtyFiles::Captured> DirtyFiles::capture() {
    auto guard = co_await mutex_.lock();
    co_return Captured{marks_, generation_};
}

runtime::Task<void> DirtyFiles::clear_captured(const Captured& captured) {
    auto guard = co_await mutex_.lock();
    const std::uint64_t seen = captured.generation;
    for (const utils::Uuid& id : captured.marks.sequences) {
        auto at = sequence_generation_.find(id);
        if (at == sequence_generation_.end() || at->second > seen) continue;
        sequence_generation_.erase(at);
        marks_.sequences.erase(id);
    }
    if (captured.marks.media_index && media_index_generation_ <= seen) marks_.media_index = false;
    if (captured.marks.project_header && project_header_generation_ <= seen) marks_.project_header = false;
    if (captured.marks.meta && meta_generation_ <= seen) marks_.meta = false;
}

runtime::Task<void> DirtyFiles::edited() {
    // Hold the signal for the wait: the object may be dropped while a saver
    // still waits on it.
    auto wake = wake_;
    co_await wake->notified();
}

}  // namespace tavik::state
