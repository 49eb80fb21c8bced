#include "bridge/project_to_ast.hpp"

#include <algorithm>

#include "bridge/sequence_rate.hpp"
#include "bridge/to_ast_caption.hpp"
#include "bridge/to_ast_track.hpp"
#include "bridge/to_ast_track_matte.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;

namespace {

BridgeResult<std::vector<ast::TrackBlock>> tracks_to_ast(const types::Sequence& sequence,
                                                         std::span<const types::MediaItem> media_items,
                                                         const AssetNames& asset_names) {
    std::vector<ast::TrackBlock> blocks;
    blocks.reserve(sequence.tracks.size());
    for (const auto& track : sequence.tracks) {
        auto block = track_to_ast(track, media_items, asset_names);
        if (!block) return std::unexpected(std::move(block.error()));
        blocks.push_back(std::move(*block));
    }
    resolve_track_matte_in_tracks(sequence, blocks, asset_names);
    return blocks;
}

bool refers_to(const types::ProjectState& project, const utils::Uuid& sequence_id) {
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* nested = item.get_if<types::clip::NestedClip>();
                if (nested && nested->sequence_ref == sequence_id) return true;
            }
        }
    }
    return false;
}

// Top-level tracks take their rate and frame size from the project block
// when read back, so a main sequence whose own differ keeps them only as a
// sequence block.
bool project_block_describes(const types::ProjectSettings& settings, const types::Sequence& main) {
    return settings.default_fps == main.fps && settings.default_sequence_width == main.width &&
           settings.default_sequence_height == main.height;
}

}  // namespace

std::optional<std::size_t> main_sequence_index(const types::ProjectState& project) {
    if (project.sequences.empty()) return std::nullopt;
    if (project.active_sequence_id) {
        const auto active = std::ranges::find(project.sequences, *project.active_sequence_id, &types::Sequence::id);
        if (active != project.sequences.end()) {
            return static_cast<std::size_t>(active - project.sequences.begin());
        }
    }
    return 0;
}

BridgeResult<ast::SequenceBlock> sequence_to_ast(const types::Sequence& sequence,
                                                 std::span<const types::MediaItem> media_items,
                                                 const AssetNames& asset_names) {
    auto tracks = tracks_to_ast(sequence, media_items, asset_names);
    if (!tracks) return std::unexpected(std::move(tracks.error()));
    ast::SequenceBlock block;
    block.name = sequence.name;
    block.id = sequence.id.to_string();
    block.fps = sequence.fps;
    block.width = sequence.width;
    block.height = sequence.height;
    block.tracks = std::move(*tracks);
    return block;
}

BridgeResult<ast::TavikFile> project_to_ast_inner(const types::ProjectState& project, bool inline_main,
                                                  bool active_first) {
    ast::TavikFile file;
    const auto& settings = project.project_settings;
    file.project = ast::ProjectBlock{};
    file.project->fps = settings.default_fps;
    file.project->width = settings.default_sequence_width;
    file.project->height = settings.default_sequence_height;

    AssetBlocks assets = build_asset_blocks(project.media_items);
    file.assets = std::move(assets.blocks);
    const AssetNames& names = assets.names;
    const std::span<const types::MediaItem> media(project.media_items);

    const auto main = main_sequence_index(project);
    const std::optional<std::size_t> top_level = inline_main ? main : std::nullopt;
    std::vector<std::size_t> order(project.sequences.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (active_first && main) {
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(*main));
        order.insert(order.begin(), *main);
    }

    for (const std::size_t index : order) {
        const types::Sequence& sequence = project.sequences[index];
        auto written = with_sequence_fps(sequence.fps, [&]() -> BridgeResult<void> {
            if (index == top_level) {
                auto tracks = tracks_to_ast(sequence, media, names);
                if (!tracks) return std::unexpected(std::move(tracks.error()));
                file.tracks = std::move(*tracks);
                return {};
            }
            auto block = sequence_to_ast(sequence, media, names);
            if (!block) return std::unexpected(std::move(block.error()));
            file.sequences.push_back(std::move(*block));
            return {};
        });
        if (!written) return std::unexpected(std::move(written.error()));
    }

    // Captions always sit at the top level and belong to the main sequence.
    if (main) {
        const types::Sequence& sequence = project.sequences[*main];
        with_sequence_fps(sequence.fps, [&] {
            for (const auto& document : sequence.caption_documents) file.captions.push_back(document_to_block(document));
        });
    }
    return file;
}

BridgeResult<ast::TavikFile> project_to_ast_for_legacy_save(const types::ProjectState& project) {
    const auto main = main_sequence_index(project);
    if (main && (refers_to(project, project.sequences[*main].id) ||
                 !project_block_describes(project.project_settings, project.sequences[*main]))) {
        return project_to_ast_inner(project, false, true);
    }
    return project_to_ast_inner(project, true, false);
}

}  // namespace tavik::bridge
