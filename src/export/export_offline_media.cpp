#include "export/export_offline_media.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "media_catalog/proxy.hpp"

namespace tavik::commands::export_offline_media {

namespace {

struct Walk {
    const types::ProjectState& project;
    bool use_proxies;
    std::unordered_map<utils::Uuid, const types::MediaItem*> media;
    std::set<utils::Uuid> entered;  // nested sequences already walked (a cycle ends here)
    std::vector<std::string> names;

    void note(const utils::Uuid& media_ref) {
        const auto found = media.find(media_ref);
        if (found != media.end() && mlt_engine::proxy::has_picture(*found->second, use_proxies)) return;
        std::string name = found != media.end() && !found->second->file_name.empty() ? found->second->file_name
                                                                                      : media_ref.to_string();
        if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
    }

    void sequence(const utils::Uuid& id) {
        if (!entered.insert(id).second) return;
        const auto it = std::ranges::find_if(project.sequences, [&](const types::Sequence& s) { return s.id == id; });
        if (it == project.sequences.end()) return;
        for (const types::Track& track : it->tracks) {
            if (track.track_type != types::TrackType::Video) continue;  // missing sound is silence, not a slate
            for (const types::clip::ClipItem& item : track.clips) {
                if (const auto* clip = item.get_if<types::clip::Clip>()) {
                    if (clip->is_enabled) note(clip->media_ref);
                } else if (const auto* nested = item.get_if<types::clip::NestedClip>()) {
                    sequence(nested->sequence_ref);
                }
            }
        }
    }
};

}  // namespace

std::vector<std::string> offline_media(const types::ProjectState& project, utils::Uuid sequence_id,
                                       bool use_proxies) {
    Walk walk{project, use_proxies, {}, {}, {}};
    for (const types::MediaItem& item : project.media_items) walk.media.emplace(item.id, &item);
    walk.sequence(sequence_id);
    return std::move(walk.names);
}

std::optional<std::string> offline_media_warning(const types::ProjectState& project, utils::Uuid sequence_id,
                                                 bool use_proxies) {
    const std::vector<std::string> names = offline_media(project, sequence_id, use_proxies);
    if (names.empty()) return std::nullopt;
    std::string text = "Offline media will export as black: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

}  // namespace tavik::commands::export_offline_media
