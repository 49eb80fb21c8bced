#pragma once
// Omission rules shared by the clip records' codecs (`skip_if`): a list
// left out when empty, a switch left out when off.

#include <vector>

namespace tavik::types::clip::detail {

template <class T>
bool is_empty(const std::vector<T>& list) {
    return list.empty();
}

inline bool is_false(const bool& value) { return !value; }

}  // namespace tavik::types::clip::detail
