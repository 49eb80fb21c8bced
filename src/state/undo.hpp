#pragma once
// A project window's undo history. Sequence transactions push entries; the
// history keeps at most its maximum, dropping the oldest first.

#include <cstddef>
#include <deque>
#include <string>

namespace tavik::state {

struct UndoEntry {
    std::string label;  // what the page shows in the Edit menu
};

class UndoStack {
public:
    explicit UndoStack(std::size_t max_entries) : max_entries_(max_entries) {}

    void push(UndoEntry entry) {
        entries_.push_back(std::move(entry));
        while (entries_.size() > max_entries_) entries_.pop_front();
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t max_entries() const { return max_entries_; }
    const std::deque<UndoEntry>& entries() const { return entries_; }

private:
    std::size_t max_entries_;
    std::deque<UndoEntry> entries_;  // oldest first
};

}  // namespace tavik::state
