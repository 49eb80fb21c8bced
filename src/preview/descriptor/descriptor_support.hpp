#pragma once
// What several steps of the frame descriptor's build share.

#include <algorithm>
#include <span>

#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::preview::descriptor {

inline constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// The first media item with `id`, or null.
inline const types::MediaItem* find_item(std::span<const types::MediaItem> items, const utils::Uuid& id) {
    const auto it = std::ranges::find(items, id, &types::MediaItem::id);
    return it == items.end() ? nullptr : &*it;
}

}  // namespace tavik::preview::descriptor
