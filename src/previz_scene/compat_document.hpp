#pragma once
// Older scene documents brought up to the present form as a JSON value,
// before any record reads them: pieces and their marks without "size", camera
// framings without "size", and an actor's look given as a character's name.

#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json_error.hpp"

namespace tavik::previz_scene::compat {

// The text as a JSON value (of two equal keys the last wins), brought up to
// date; or the reader's error, ending with the line and column.
json::Result<nlohmann::json> read_document(std::string_view text);

// Every actor whose "appearance" is a string gets {"character": <it>}.
void character_by_name(nlohmann::json& document);

}  // namespace tavik::previz_scene::compat
