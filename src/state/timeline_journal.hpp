#pragma once
// The log of a window's timeline operations, kept for the live sync of the
// timeline. It lives behind a blocking mutex in the project domain and is
// held only for one journal call at a time.

#include <cstddef>

namespace tavik::state {

class TimelineJournal {
public:
    std::size_t size() const { return 0; }
    bool empty() const { return true; }
};

}  // namespace tavik::state
