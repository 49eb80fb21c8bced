#pragma once
// Times inside edit commands as the agent writes them: timecode texts
// "HH:MM:SS:FF" (a leading "-" for a move back) read at the sequence's rate,
// or for source times at the rate of the media the object refers to, and
// replaced by the stored form (a Time object, or seconds in the few number
// fields) before the command is read. The same rules rewrite the schema the
// agent is shown so that it asks for timecode texts.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::edit_timecodes {

// The rates one batch reads its timecodes at.
struct Clocks {
    std::unordered_map<utils::Uuid, double> rate_by_media;  // media item -> fps
    std::unordered_map<utils::Uuid, utils::Uuid> media_by_clip;  // media clips -> their item
    double sequence_rate = 30;  // the sequence's fps, 30 when not positive
};

Clocks clocks_for(const types::Sequence& sequence, const std::vector<types::MediaItem>& media);

// The note shown in place of every time field.
const std::string& time_note();

// True when `path` equals one of `names` or ends with "." and one of them.
bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> names);

// One timecode text as a time; the error names the path and the text.
std::expected<types::Time, std::string> one_timecode(std::string_view text, std::string_view field,
                                                     std::string_view path,
                                                     const std::optional<utils::Uuid>& media_in_view,
                                                     const Clocks& clocks);

// Replaces the timecode texts of `value` (described by `node`) by their
// stored form, in place. The first unreadable text ends the rewrite.
std::expected<void, std::string> times(nlohmann::json& value, const nlohmann::json& node, std::string_view field,
                                       const std::string& path, std::optional<utils::Uuid> media_in_view,
                                       const Clocks& clocks);

// The schema node as the agent sees it: every time a text with the note.
void as_timecodes(nlohmann::json& node, std::string_view field, const std::string& path);

}  // namespace tavik::commands::agent_tools::edit_timecodes
