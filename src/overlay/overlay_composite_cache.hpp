#pragma once
// Finished overlay composites in a composites folder, found by a key derived
// from everything that determines their pixels, and rendered once per key.
//
// With key K and output extension E a folder holds:
//   K.E             the finished output
//   K.E.json        its render record, {"width":…,"height":…,"duration_secs":…}
//   .K.partial.E    the output while it is rendered
// The record is written before the output is renamed into place, so an
// output is never seen without the record of the render that made it.
//
//   auto key = overlay_composite_cache::key(stamp, key_inputs);
//   auto done = co_await render_once(folder, *key, "png", [&](fs::path partial) -> Task<Result<Rendered>> {
//       ... write the PNG at `partial` ...
//   });

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "overlay_composite.hpp"
#include "runtime/sync.hpp"
#include "utils/json/json.hpp"

namespace tavik::overlay_composite_cache {

// The version of every key: changing it invalidates all cached composites.
inline constexpr std::string_view kKeyTag = "overlay-composite-v2";

__extension__ typedef unsigned __int128 Uint128;

// What a render wrote.
struct Rendered {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;  // 0 for a still
    friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The identity of a background file as it enters the key.
struct SourceStamp {
    // Nanoseconds since 1970; 0 when the system gives no time or one before.
    Uint128 modified_nanos = 0;
    std::string path;  // as given, invalid UTF-8 replaced
    std::uint64_t size = 0;

    // Follows symbolic links. EditRejected "the background {path} cannot be
    // read: {os error}" when the metadata cannot be read.
    static Result<SourceStamp> of(const std::filesystem::path& path);

    // {"path":…,"modified_nanos":…,"size":…} without white space; the 128-bit
    // number in full.
    std::string compact_json() const;

    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// 32 lower-case hexadecimal digits: the first half of the SHA-256 over the
// tag, a zero byte, the stamp's compact JSON (or null without a
// background), a zero byte and the key inputs' compact JSON text.
std::string key(const std::optional<SourceStamp>& background, std::string_view key_inputs_json);

// The same, with the key inputs written by their own codec; Serialization
// when they cannot be written.
template <class KeyInputs>
Result<std::string> key(const std::optional<SourceStamp>& background, const KeyInputs& inputs) {
    auto text = json::to_text(inputs);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    // As a view: the text itself would pick this template again.
    return key(background, std::string_view(*text));
}

struct Paths {
    std::filesystem::path output;  // folder/K.E
    std::filesystem::path record;  // folder/K.E.json
};
Paths paths(const std::filesystem::path& folder, std::string_view key, std::string_view extension);

struct Finished {
    std::filesystem::path path;
    Rendered rendered;
};

// The output and its record; none when the output is not a regular file or
// the record is missing, unreadable or invalid. Never fails.
std::optional<Finished> finished(const std::filesystem::path& folder, std::string_view key,
                                 std::string_view extension);

// The one lock of `key` in the process, shared by everyone who holds it at
// the same time; the table keeps it only weakly.
std::shared_ptr<runtime::AsyncMutex> key_lock(const std::string& key);

// Writes the output at the partial path it is given and answers what it
// wrote.
using RenderStep = std::function<runtime::Task<Result<Rendered>>(std::filesystem::path partial)>;

// Files an output rendered at `partial`: writes its record (compact JSON)
// beside the final name, then renames `partial` to folder/K.E. On failure
// the partial file and the record are removed (errors ignored) and the
// failure is returned (Io, or DiskFull on a full disk).
Result<Finished> file_rendered(const std::filesystem::path& folder, std::string_view key,
                               std::string_view extension, const std::filesystem::path& partial,
                               const Rendered& rendered);

// The finished output of `key`, rendered by `step` only when there is none.
// Requests for one key are served one at a time, so concurrent identical
// requests render once. On failure no partial file is left, and after a
// failed rename no record either. Folder, record and rename failures are Io
// (DiskFull on a full disk); the step's own failure is passed on.
runtime::Task<Result<Finished>> render_once(std::filesystem::path folder, std::string key, std::string extension,
                                            RenderStep step);

// "HTML layer {w}x{h} was contained within the {W}x{H} background; aspect
// preserved with transparent margins" when the layer's w × h and the
// output's W × H have different aspect ratios; none otherwise.
std::optional<std::string> fit_notice(std::uint32_t layer_width, std::uint32_t layer_height,
                                      const Rendered& output);

// The answer for one finished output; the notice only for an HTML layer
// whose composition size can be read.
overlay_composite::OverlayCompositeResult result_of(const Finished& output,
                                                    const std::optional<std::filesystem::path>& html_layer);

// One frame of a batch: its output name ("batch-" and the frame's key), and
// the HTML layer document when the composite has one.
struct BatchJob {
    std::string name;
    std::optional<std::filesystem::path> html_layer;
};

// The results of a batch in job order, read from the finished PNGs; the
// first job without one ends the batch with Internal "missing playback frame
// {name}".
Result<std::vector<overlay_composite::OverlayCompositeResult>> batch_results(const std::filesystem::path& folder,
                                                                             const std::vector<BatchJob>& jobs);

}  // namespace tavik::overlay_composite_cache

// Also read from [width, height, duration_secs]; a key given twice is refused.
template <>
struct tavik::json::Codec<tavik::overlay_composite_cache::Rendered>
    : tavik::json::Record<tavik::overlay_composite_cache::Rendered, "Rendered"> {
    using R = tavik::overlay_composite_cache::Rendered;
    static constexpr auto fields = std::tuple{
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"duration_secs">(&R::duration_secs),
    };
};

// Compiled once, in overlay_composite_cache.cpp.
TAVIK_JSON_EXTERN(tavik::overlay_composite_cache::Rendered);
