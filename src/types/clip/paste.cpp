#include "types/clip/paste.hpp"

#include <cassert>
#include <string_view>

namespace tavik::types::clip {

std::vector<utils::Uuid> paste_ids(std::size_t count, std::span<const utils::Uuid> requested) {
    std::vector<utils::Uuid> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(i < requested.size() ? requested[i] : utils::Uuid::v4());
    }
    return ids;
}

PasteIndex make_paste_index(std::span<const ClipItem> sources,
                            std::span<const utils::Uuid> new_ids) {
    assert(sources.size() == new_ids.size());
    PasteIndex index;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        index.insert_or_assign(sources[i].id(), PasteSource{&sources[i], new_ids[i]});
    }
    return index;
}

namespace {

utils::Uuid copied_group(const utils::Uuid& source_group, const utils::Uuid& new_id,
                         PasteGroupMap& groups) {
    if (auto it = groups.find(source_group); it != groups.end()) return it->second;
    const auto& bytes = source_group.bytes();
    const utils::Uuid group = utils::Uuid::v5(
        new_id, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    groups.emplace(source_group, group);
    return group;
}

// The new id of the pasted clip that `source` links with both ways.
std::optional<utils::Uuid> linked_partner(const Clip& source, const PasteIndex& index) {
    if (!source.is_linked || !source.linked_clip_id || *source.linked_clip_id == source.id) {
        return std::nullopt;
    }
    const auto it = index.find(*source.linked_clip_id);
    if (it == index.end()) return std::nullopt;
    const Clip* partner = it->second.item->get_if<Clip>();
    if (partner == nullptr || !partner->is_linked || partner->linked_clip_id != source.id) {
        return std::nullopt;
    }
    return it->second.new_id;
}

}  // namespace

std::vector<ClipItem> clone_paste_clips(std::span<const ClipItem> sources,
                                        std::span<const utils::Uuid> new_ids,
                                        const PasteIndex& index, PasteGroupMap& groups) {
    assert(sources.size() == new_ids.size());
    std::vector<ClipItem> copies;
    copies.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ClipItem& copy = copies.emplace_back(sources[i]);
        const utils::Uuid& new_id = new_ids[i];
        copy.visit([&](auto& record) {
            if (record.group_id) record.group_id = copied_group(*record.group_id, new_id, groups);
        });
        // Links are matched against the source ids, so before the id changes.
        if (Clip* media = copy.get_if<Clip>()) {
            media->linked_clip_id = linked_partner(*sources[i].get_if<Clip>(), index);
            media->is_linked = media->linked_clip_id.has_value();
        }
        copy.visit([&](auto& record) { record.id = new_id; });
    }
    return copies;
}

}  // namespace tavik::types::clip
