#include "bridge/from_ast_track.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavik::bridge {

namespace {

// A letter (either case) followed by at least one ASCII digit: "A1", "c12".
bool is_letter_and_digits(std::string_view name, char letter) {
    if (name.size() < 2 || (name[0] != letter && name[0] != letter - 'A' + 'a')) return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string unicode_upper(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

types::TrackType infer_track_type(std::string_view name, bool adjustment) {
    if (adjustment) return types::TrackType::Video;
    if (is_letter_and_digits(name, 'A')) return types::TrackType::Audio;
    const std::string upper = unicode_upper(name);
    if (upper.starts_with("CAP") || upper.starts_with("SUB")) return types::TrackType::Caption;
    if (is_letter_and_digits(name, 'C')) return types::TrackType::Caption;
    return types::TrackType::Video;
}

BridgeResult<types::Track> track_from_ast(const ast::TrackBlock& block, const AssetRefs& assets,
                                          const SequenceLookup& sequences) {
    types::Track track;
    if (block.id) {
        const auto id = utils::Uuid::parse(*block.id);
        if (!id) return std::unexpected(BridgeError::invalid_uuid(*block.id));
        track.id = *id;
    } else {
        track.id = utils::Uuid::v4();
    }
    track.name = block.name.empty() ? track.id.to_string() : block.name;
    track.track_type = infer_track_type(track.name, block.adjustment.value_or(false));

    AstReader r;
    if (block.volume) track.volume = r.f64(*block.volume);
    if (block.pan) track.pan = r.f64(*block.pan);
    track.is_visible = block.enabled.value_or(true);
    track.is_muted = block.mute.value_or(false);
    track.is_solo = block.solo.value_or(false);
    track.is_locked = block.locked.value_or(false);
    track.height = 60;
    track.automation_mode = types::AutomationMode::Off;
    if (r.failed()) return std::unexpected(*r.error());

    track.clips.reserve(block.items.size());
    for (const ast::TrackItem& item : block.items) {
        auto clip = track_item_from_ast(r, item, track.id, track.track_type, assets, sequences);
        if (r.failed()) return std::unexpected(*r.error());
        if (clip) track.clips.push_back(std::move(*clip));
    }
    return track;
}

}  // namespace tavik::bridge
