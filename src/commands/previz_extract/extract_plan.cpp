#include "commands/previz_extract/extract_plan.hpp"

#include <utility>

#include "edit/edit_command.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/speed_source.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::previz_extract_plan {

namespace {

namespace ce = commands::edit;

constexpr std::uint32_t kPrevizSampleRate = 48000;
constexpr double kPrevizTrackHeight = 64.0;

}  // namespace

Result<types::export_::SequenceSnapshot> snapshot(const std::filesystem::path& page,
                                                  const html_composition::CompositionInfo& composition) {
    types::Track track;
    track.id = utils::Uuid::v4();
    track.name = "V1";
    track.track_type = types::TrackType::Video;
    track.height = kPrevizTrackHeight;

    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = page.native();
    item.file_name = utils::lossy_utf8(page.filename().native());
    item.media_info.codec_video = "html-composition";
    item.media_info.codec_audio = "";
    item.media_info.duration = composition.duration_secs;
    item.media_info.pixel_aspect_ratio = 1.0;
    item.media_info.fps = composition.fps;
    item.media_info.width = composition.width;
    item.media_info.height = composition.height;
    item.media_info.channels = 0;
    item.media_info.sample_rate = 0;
    item.media_info.has_audio = false;

    types::Sequence sequence;
    sequence.id = utils::Uuid::v4();
    sequence.name = "Previz extraction";
    sequence.width = composition.width;
    sequence.height = composition.height;
    sequence.fps = composition.fps;
    sequence.sample_rate = kPrevizSampleRate;
    sequence.pixel_aspect_ratio = 1.0f;
    sequence.field_order = types::FieldOrder::Progressive;
    sequence.color.display = types::ColorSpaceId("rec709");
    sequence.master_volume = 1.0;
    sequence.tracks.push_back(std::move(track));

    ce::AddClip add;
    add.track_id = sequence.tracks.front().id;
    add.media_ref = item.id;
    add.timeline_in = types::Time{0, 1};
    add.source_in = types::Time{0, 1};
    add.source_out = state::editor::round_to_ticks(composition.duration_secs);
    add.insert_mode = commands::sequence::InsertMode::Overwrite;
    const ce::EditCommand command = std::move(add);
    auto applied = state::editor::SequenceEditor::apply(sequence, command);
    if (!applied) return std::unexpected(std::move(applied.error()));

    types::export_::SequenceSnapshot out;
    out.sequence = std::move(sequence);
    out.media_items.push_back(std::move(item));
    return out;
}

}  // namespace tavik::previz_extract_plan
