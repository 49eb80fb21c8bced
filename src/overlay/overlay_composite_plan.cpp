#include "overlay_composite_plan.hpp"

#include <fmt/format.h>

#include "edit/edit_command.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/speed_source.hpp"
#include "types/timecode.hpp"
#include "utils/debug_quote.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_composite_plan {

namespace {

namespace ce = commands::edit;

types::Track video_track(const char* name) {
    types::Track track;
    track.id = utils::Uuid::v4();
    track.name = name;
    track.track_type = types::TrackType::Video;
    return track;
}

}  // namespace

Result<double> still_secs(std::string_view timecode, std::uint32_t fps) {
    if (fps == 0) return std::unexpected(TavikError::edit_rejected("the still's fps must be a positive whole number"));
    if (auto secs = types::timecode::parse(timecode, static_cast<double>(fps))) return *secs;
    return std::unexpected(TavikError::edit_rejected(
        fmt::format("the still {} is not HH:MM:SS:FF at {} fps", utils::debug_quoted(timecode), fps)));
}

types::MediaItem media_item(const std::filesystem::path& path, const types::MediaInfo& info) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.native();
    item.file_name = utils::lossy_utf8(path.filename().native());
    item.media_info = info;
    return item;
}

Result<types::export_::SequenceSnapshot> snapshot(const types::MediaItem& background,
                                                  const std::filesystem::path& page_path, std::uint32_t frames,
                                                  std::uint32_t num, std::uint32_t den, std::uint32_t width,
                                                  std::uint32_t height) {
    const double fps = static_cast<double>(num) / static_cast<double>(den);
    const double duration = static_cast<double>(frames) * static_cast<double>(den) / static_cast<double>(num);

    types::MediaInfo page_info;
    page_info.codec_video = "html-composition";
    page_info.has_audio = false;
    page_info.channels = 0;
    page_info.sample_rate = 0;
    page_info.width = background.media_info.width;
    page_info.height = background.media_info.height;
    page_info.pixel_aspect_ratio = 1.0;
    page_info.fps = fps;
    page_info.duration = duration;
    types::MediaItem page = media_item(page_path, page_info);

    types::Sequence sequence;
    sequence.id = utils::Uuid::v4();
    sequence.name = "Overlay composite";
    sequence.width = width;
    sequence.height = height;
    sequence.fps = fps;
    sequence.sample_rate = background.media_info.sample_rate != 0 ? background.media_info.sample_rate : 48000;
    sequence.pixel_aspect_ratio = 1.0f;
    sequence.color.display = types::ColorSpaceId("rec709");
    sequence.master_volume = 1.0;
    sequence.tracks.push_back(video_track("V1"));
    sequence.tracks.push_back(video_track("V2"));

    const types::Time length = state::editor::round_to_ticks(duration);
    const std::pair<const types::MediaItem*, std::size_t> placements[] = {{&background, 0}, {&page, 1}};
    for (const auto& [media, track] : placements) {
        ce::AddClip add;
        add.track_id = sequence.tracks[track].id;
        add.media_ref = media->id;
        add.timeline_in = types::Time{0, 1};
        add.source_in = types::Time{0, 1};
        add.source_out = length;
        add.insert_mode = commands::sequence::InsertMode::Overwrite;
        const ce::EditCommand command = std::move(add);
        auto applied = state::editor::SequenceEditor::apply(sequence, command);
        if (!applied) return std::unexpected(std::move(applied.error()));
    }

    types::export_::SequenceSnapshot out;
    out.sequences.push_back(sequence);
    out.sequence = std::move(sequence);
    out.media_items.push_back(background);
    out.media_items.push_back(std::move(page));
    return out;
}

}  // namespace tavik::overlay_composite_plan
