#include "bridge/project_from_ast.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

#include "bridge/from_ast_anim.hpp"
#include "bridge/from_ast_caption.hpp"
#include "bridge/from_ast_track.hpp"
#include "bridge/sidecar/merge.hpp"
#include "media/playability.hpp"
#include "persistence/media/media_identity.hpp"
#include "html_composition/composition_info.hpp"
#include "state/editor/video_ops_absorb.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/log.hpp"
#include "utils/nfc.hpp"
#include "utils/utf8.hpp"

namespace tavik::bridge {

namespace {

constexpr std::string_view kFromAstLogTarget = "tavik_app_lib::bridge::from_ast";

using types::Time;

types::ProjectSettings settings_from_ast(const std::optional<ast::ProjectBlock>& project) {
    types::ProjectSettings settings;
    if (!project) return settings;
    if (project->width) settings.default_sequence_width = *project->width;
    if (project->height) settings.default_sequence_height = *project->height;
    if (project->fps) settings.default_fps = *project->fps;
    return settings;
}

bool is_media_asset(ast::AssetType type) {
    return type == ast::AssetType::Video || type == ast::AssetType::Audio || type == ast::AssetType::Image;
}

// The first rule that yields a UUID: the asset's id, its description, its
// name after a leading "m", its file's stable id, a new random id.
utils::Uuid media_id_of(const ast::AssetBlock& asset) {
    if (asset.id) {
        if (auto id = utils::Uuid::parse(*asset.id)) return *id;
    }
    if (asset.description) {
        if (auto id = utils::Uuid::parse(*asset.description)) return *id;
    }
    if (asset.name.starts_with('m')) {
        if (auto id = utils::Uuid::parse(std::string_view(asset.name).substr(1))) return *id;
    }
    if (!asset.file.empty()) return commands::project::stable_media_id(asset.file);
    return utils::Uuid::v4();
}

// The path's last component, ignoring trailing separators; none for a path
// that ends in "." or ".." or has no component.
std::optional<std::string> last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return utils::lossy_utf8(name);
}

types::MediaItem media_item_from_ast(AstReader& r, const ast::AssetBlock& asset, const utils::Uuid& id) {
    types::MediaItem item;
    item.id = id;
    item.file_path = asset.file;
    item.file_name = last_component(asset.file).value_or(asset.name);
    // The one look at the file: its metadata, links followed.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(asset.file), ec);
    item.is_offline = ec || status.type() == std::filesystem::file_type::not_found;
    types::MediaInfo& info = item.media_info;
    info.duration = asset.duration ? r.seconds(*asset.duration) : 0.0;
    info.width = asset.width.value_or(0);
    info.height = asset.height.value_or(0);
    info.fps = asset.fps.value_or(0);
    info.sample_rate = asset.sample_rate.value_or(0);
    if (asset.channels) {
        info.channels = *asset.channels;
        info.has_audio = true;
    } else {
        info.channels = 0;
        info.has_audio = asset.asset_type == ast::AssetType::Audio;
    }
    info.pixel_aspect_ratio = 1.0;
    if (asset.description && !utils::Uuid::parse(*asset.description)) item.description = asset.description;
    item.tags = asset.tags;
    html_composition::restore_composition_info(item);
    item.playability = commands::media::classify_playability(item.file_path, item.media_info);
    return item;
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Step A: one media item per media id, the asset names in NFC → media id.
void build_media_items(AstReader& r, const ast::TavikFile& file, std::vector<types::MediaItem>& items,
                       AssetRefs& refs) {
    std::unordered_map<utils::Uuid, std::size_t> index;
    for (const ast::AssetBlock& asset : file.assets) {
        if (!is_media_asset(asset.asset_type)) continue;
        const utils::Uuid id = media_id_of(asset);
        std::string name = utils::to_nfc(asset.name);
        const auto [entry, inserted] = refs.try_emplace(name, id);
        if (!inserted && entry->second != id) {
            r.fail(BridgeError::identifier_collision(name));
            return;
        }
        types::MediaItem item = media_item_from_ast(r, asset, id);
        const auto [seen, fresh] = index.try_emplace(id, items.size());
        if (fresh) {
            items.push_back(std::move(item));
            continue;
        }
        types::MediaItem& earlier = items[seen->second];
        const bool replace = earlier.is_offline &&
                             (!item.is_offline || (is_absolute(earlier.file_path) && !is_absolute(item.file_path)));
        log::warn(kFromAstLogTarget, "duplicate asset definition for one media id; deduplicating",
                  {{"media_id", id.to_string()},
                   {"kept", replace ? item.file_path : earlier.file_path},
                   {"dropped", replace ? earlier.file_path : item.file_path}});
        if (replace) earlier = std::move(item);
    }
}

types::Sequence sequence_shell(const utils::Uuid& id, std::string name, double fps, std::uint32_t width,
                               std::uint32_t height, std::vector<types::Track> tracks) {
    types::Sequence s;
    s.id = id;
    s.name = std::move(name);
    s.fps = fps;
    s.width = width;
    s.height = height;
    s.sample_rate = 48000;
    s.pixel_aspect_ratio = 1.0f;
    s.field_order = types::FieldOrder::Progressive;
    s.audio_time_units = std::nullopt;
    s.master_volume = 1.0;
    s.version = 0;
    s.tracks = std::move(tracks);
    return s;
}

BridgeResult<std::vector<types::Track>> tracks_from_ast(const std::vector<ast::TrackBlock>& blocks,
                                                        const AssetRefs& refs, const SequenceLookup& lookup) {
    std::vector<types::Track> tracks;
    tracks.reserve(blocks.size());
    for (const ast::TrackBlock& block : blocks) {
        auto track = track_from_ast(block, refs, lookup);
        if (!track) return std::unexpected(track.error());
        tracks.push_back(std::move(*track));
    }
    return tracks;
}

json::UtcDateTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Exact order of two times (the doubles of large times can tie).
bool earlier(const Time& a, const Time& b) {
    if (a.den == 0 || b.den == 0) return a.to_seconds() < b.to_seconds();
    using utils::exact_fraction::Int128;
    return static_cast<Int128>(a.num) * b.den < static_cast<Int128>(b.num) * a.den;
}

void conform_sequence(types::Sequence& sequence) {
    const double fps = sequence.fps;
    if (!std::isfinite(fps) || !(fps > 0)) return;
    const Time frame = Time::from_frames(1, fps);
    const auto snap = [fps](const Time& t) { return Time::from_frames(t.to_frames(fps), fps); };
    for (types::Track& track : sequence.tracks) {
        std::optional<Time> previous_out;
        for (types::clip::ClipItem& item : track.clips) {
            Time in = snap(item.timeline_in());
            Time out = snap(item.timeline_out());
            if (previous_out && earlier(in, *previous_out)) in = *previous_out;
            if (!earlier(in, out)) out = in + frame;
            item.set_timeline_in(in);
            item.set_timeline_out(out);
            previous_out = out;
        }
    }
}

}  // namespace

types::Sequence main_sequence(const types::ProjectSettings& settings, std::vector<types::Track> tracks) {
    return sequence_shell(utils::Uuid::v4(), "Main", settings.default_fps, settings.default_sequence_width,
                          settings.default_sequence_height, std::move(tracks));
}

BridgeResult<types::ProjectState> ast_to_project_unconformed(const ast::TavikFile& file) {
    const types::ProjectSettings settings = settings_from_ast(file.project);

    AstReader r;
    std::vector<types::MediaItem> media_items;
    AssetRefs refs;
    build_media_items(r, file, media_items, refs);
    if (r.failed()) return std::unexpected(*r.error());

    // Every sequence block is known before any track is read, so a nested
    // clip may name a sequence defined further down.
    std::vector<utils::Uuid> ids;
    ids.reserve(file.sequences.size());
    SequenceLookup lookup;
    for (const ast::SequenceBlock& block : file.sequences) {
        utils::Uuid id;
        if (block.id) {
            auto parsed = utils::Uuid::parse(*block.id);
            if (!parsed) return std::unexpected(BridgeError::invalid_uuid(*block.id));
            id = *parsed;
        } else {
            id = utils::Uuid::v4();
        }
        ids.push_back(id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        lookup.ids.emplace(ids[i].to_string(), ids[i]);
        const auto [entry, inserted] =
            lookup.names.try_emplace(utils::to_nfc(file.sequences[i].name), SequenceNameResolution{ids[i], false});
        if (!inserted && entry->second.id != ids[i]) entry->second.ambiguous = true;
    }

    std::vector<types::Sequence> sequences;
    sequences.reserve(file.sequences.size() + 1);
    if (!file.tracks.empty()) {
        auto tracks = tracks_from_ast(file.tracks, refs, lookup);
        if (!tracks) return std::unexpected(tracks.error());
        sequences.push_back(main_sequence(settings, std::move(*tracks)));
    }
    for (std::size_t i = 0; i < file.sequences.size(); ++i) {
        const ast::SequenceBlock& block = file.sequences[i];
        auto tracks = tracks_from_ast(block.tracks, refs, lookup);
        if (!tracks) return std::unexpected(tracks.error());
        sequences.push_back(sequence_shell(ids[i], block.name, block.fps.value_or(settings.default_fps),
                                           block.width.value_or(settings.default_sequence_width),
                                           block.height.value_or(settings.default_sequence_height),
                                           std::move(*tracks)));
    }

    // Top-level caption blocks are the first sequence's documents.
    if (!file.captions.empty()) {
        if (sequences.empty()) sequences.push_back(main_sequence(settings, {}));
        types::Sequence& first = sequences.front();
        first.caption_documents.clear();
        first.caption_documents.reserve(file.captions.size());
        for (const ast::CaptionBlock& block : file.captions) first.caption_documents.push_back(document_from_block(block));
        first.active_caption_document_id = first.caption_documents.front().id;
    }

    types::ProjectState project;
    project.project_info.name = "Imported Project";
    project.project_info.file_path = std::nullopt;
    project.project_info.created_at = utc_now();
    project.project_info.modified_at = utc_now();
    project.project_settings = settings;
    project.media_items = std::move(media_items);
    project.sequences = std::move(sequences);
    if (!project.sequences.empty()) project.active_sequence_id = project.sequences.front().id;
    migrate_absorbed_color_effects(project);
    return project;
}

void finish_ast_import(types::ProjectState& project, const sidecar::AppMeta* sidecar) {
    // The sidecar's clips come back unconformed too: merge first.
    if (sidecar != nullptr) sidecar::merge_app_meta(project, *sidecar);
    for (types::Sequence& sequence : project.sequences) conform_sequence(sequence);
}

void migrate_absorbed_color_effects(types::ProjectState& project) {
    for (types::Sequence& sequence : project.sequences) {
        for (types::Track& track : sequence.tracks) {
            for (types::clip::ClipItem& item : track.clips) {
                auto* clip = item.get_if<types::clip::Clip>();
                if (clip == nullptr) continue;
                std::erase_if(clip->effects, [clip](const types::VideoEffect& effect) {
                    return state::editor::absorb_color_effect(effect.params, clip->color_ops) ||
                           state::editor::absorb_spatial_effect(effect.params, clip->spatial);
                });
            }
        }
    }
}

}  // namespace tavik::bridge
