#pragma once
// Whether the offscreen HTML engine is running, and the few readings of an
// HTML graphic that the rest of the application needs before a page exists:
// its root attributes and the on-disk stamp that tells a changed file.
// The host sets the running flag once the engine has started and clears it
// at shutdown; readers on any thread see the host's work that came before
// the store.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tavik::html_composition {

extern std::atomic<bool> ENGINE_RUNNING;

// The flag, read with acquire ordering.
bool html_engine_available();

// What the root of a graphic declares.
struct CompositionInfo {
    double duration_secs = 0;  // finite, > 0
    double fps = 30;           // data-fps when it reads as a finite number > 0
    std::uint32_t width = 0;   // non-zero
    std::uint32_t height = 0;  // non-zero
    friend bool operator==(const CompositionInfo&, const CompositionInfo&) = default;
};
using Composition = CompositionInfo;

// The text from the last '<' before the first "data-composition-id" up to
// the first '>' after it (a plain text scan, no HTML parse).
std::optional<std::string_view> root_tag(std::string_view text);

// The quoted value of `name="…"` or `name='…'` in a tag, as written; nothing
// for an unquoted value, a missing closing quote or no such attribute.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name);

// The root's data-width, data-height, data-duration and data-fps; nothing
// when the root is missing or its width, height or duration is missing or
// invalid. Never fails otherwise.
std::optional<CompositionInfo> parse(std::string_view html);

struct ModifiedTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;
    bool operator==(const ModifiedTime&) const = default;
};

// Equal stamps are taken to mean an unchanged file.
struct DocumentStamp {
    std::uint64_t len = 0;
    std::optional<ModifiedTime> modified;
    bool operator==(const DocumentStamp&) const = default;
};

// Nothing when the file's metadata cannot be read.
std::optional<DocumentStamp> document_stamp(const std::filesystem::path& path);

}  // namespace tavik::html_composition

namespace tavik::html_engine_sandbox {

// The path of the file a `file:` reference names, relative to `folder` and
// percent-encoded piece by piece, when it lies inside the folder (compared as
// text; nothing on disk is read). Nothing for any other reference.
std::optional<std::string> relative_inside(std::string_view reference, const std::filesystem::path& folder);

}  // namespace tavik::html_engine_sandbox
