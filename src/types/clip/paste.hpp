#pragma once
// The copy step of pasting clip items: every pasted item is copied deeply
// under a new id; pasted groups become new groups among the copies, and
// pasted linked pairs link to each other's copies, never to the sources.
// Where the copies land (track, time) is for the caller to set.

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "types/clip/item.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

// One pasted source item and the id its copy gets.
struct PasteSource {
    const ClipItem* item = nullptr;
    utils::Uuid new_id;
};

// Source item id -> that item and its new id.
using PasteIndex = std::unordered_map<utils::Uuid, PasteSource>;
// Source group id -> the group id of its copies; starts empty each paste.
using PasteGroupMap = std::unordered_map<utils::Uuid, utils::Uuid>;

// One id per pasted item: requested[i] where the request has a position i,
// else a fresh random (version 4) id.
std::vector<utils::Uuid> paste_ids(std::size_t count, std::span<const utils::Uuid> requested);

// The index of `sources` (which `new_ids` matches by position; two sources
// with one id keep the later).
PasteIndex make_paste_index(std::span<const ClipItem> sources,
                            std::span<const utils::Uuid> new_ids);

// One copy per source, in order. A copy keeps every field and nested id of
// its source except:
// - `id`: the new id at its position;
// - `group_id`: the mapped group; a group met first gets the version 5 id
//   named by the 16 bytes of the source group in the namespace of this
//   copy's new id, so the same paste with the same ids gives the same groups;
// - for media clips, `linked_clip_id`/`is_linked`: the partner's new id when
//   source and partner (both pasted, both media clips) link to each other
//   and both are marked linked; otherwise unlinked.
// `new_ids` must have one id per source.
std::vector<ClipItem> clone_paste_clips(std::span<const ClipItem> sources,
                                        std::span<const utils::Uuid> new_ids,
                                        const PasteIndex& index, PasteGroupMap& groups);

}  // namespace tavik::types::clip
