#include "state/auto_save.hpp"

namespace tavik::state {

template <typename Change>
runtime::Task<void> DirtyFiles::mark(Change change) {
    {
        auto guard = co_await mutex_.lock();
        change(marks_);
        marks_.last_edit = std::chrono::system_clock::now();
    }
    wake_->notify_one();
}

runtime::Task<void> DirtyFiles::mark_sequence(utils::Uuid id) {
    co_await mark([id](Marks& m) { m.sequences.insert(id); });
}

runtime::Task<void> DirtyFiles::mark_media_index() {
    co_await mark([](Marks& m) { m.media_index = true; });
}

runtime::Task<void> DirtyFiles::mark_project_header() {
    co_await mark([](Marks& m) { m.project_header = true; });
}

runtime::Task<void> DirtyFiles::mark_meta() {
    co_await mark([](Marks& m) { m.meta = true; });
}

runtime::Task<void> DirtyFiles::clear() {
    auto guard = co_await mutex_.lock();
    marks_.sequences.clear();
    marks_.media_index = false;
    marks_.project_header = false;
    marks_.meta = false;
}

runtime::Task<std::optional<DirtyFiles::TimePoint>> DirtyFiles::last_edit() {
    auto guard = co_await mutex_.lock();
    co_return marks_.last_edit;
}

runtime::Task<DirtyFiles::Marks> DirtyFiles::marks() {
    auto guard = co_await mutex_.lock();
    co_return marks_;
}

runtime::Task<void> DirtyFiles::edited() {
    // Hold the signal for the wait: the object may be dropped while a saver
    // still waits on it.
    auto wake = wake_;
    co_await wake->notified();
}

}  // namespace tavik::state
