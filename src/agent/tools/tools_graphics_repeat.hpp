#pragma once
// Whether a new graphic repeats a layout the project already stores: a cheap
// text fingerprint of its markup and of its style sheets, compared with the
// `.html` files of a few folders. A heuristic, never a rendering: the note it
// gives says so and leaves the judgement to the agent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::commands::agent_tools::tools_graphics_repeat {

// `text` without every stretch from `open` to the next `close` after it
// (both included); an `open` without a `close` drops the rest. Plain,
// case-sensitive matching.
std::string strip_between(std::string_view text, std::string_view open, std::string_view close);

// The document's tags without comments, scripts, url(…) references, white
// space, digits and dots; text between tags is dropped.
std::string layout(std::string_view html);

// The text of every <style> block without url(…) references, white space,
// digits and dots.
std::string style_layout(std::string_view html);

// The `.html` files (exactly that extension) directly inside each folder
// whose layout equals `markup`, or, when `style` is not empty, whose style
// layout equals `style`; each file counted once.
std::size_t same_layout_count(const std::vector<std::filesystem::path>& folders, std::string_view markup,
                              std::string_view style);

// The note for two or more stored graphics of the same layout as `html`.
std::optional<std::string> repetition_note(const std::vector<std::filesystem::path>& folders, std::string_view html);

}  // namespace tavik::commands::agent_tools::tools_graphics_repeat
