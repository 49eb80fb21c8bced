#pragma once
// Finished overlay composites in their cache folder, and the record the page
// gets for each composite of a batch.
//
// A finished composite is the file "{key}.{extension}" with a JSON sidecar
// "{key}.json" holding {"durationSecs","width","height"}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "utils/json/json.hpp"

namespace tavik::overlay_composite_cache {

struct Metadata {
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Finished {
    std::filesystem::path path;
    Metadata metadata;
};

// The finished file and its sidecar's metadata; nothing when the file is
// missing or the sidecar cannot be read or parsed.
std::optional<Finished> finished(const std::filesystem::path& folder, std::string_view key, std::string_view extension);

// One finished composite as the page reads it.
struct OverlayCompositeResult {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    // Set only when an HTML layer was fitted into a background of another
    // aspect ratio.
    std::optional<std::string> fit_notice;
    friend bool operator==(const OverlayCompositeResult&, const OverlayCompositeResult&) = default;
};

// One composite of a batch: its cache key, and the HTML layer document when
// the composite has one.
struct BatchJob {
    std::string key;
    std::optional<std::filesystem::path> html_layer;
};

// The results of a batch in job order, read from the finished PNGs; the
// first job without one ends the batch with Internal "missing playback frame
// {key}".
Result<std::vector<OverlayCompositeResult>> batch_results(const std::filesystem::path& folder,
                                                          const std::vector<BatchJob>& jobs);

}  // namespace tavik::overlay_composite_cache

template <>
struct tavik::json::Codec<tavik::overlay_composite_cache::Metadata>
    : tavik::json::Record<tavik::overlay_composite_cache::Metadata, "OverlayCompositeMetadata"> {
    using R = tavik::overlay_composite_cache::Metadata;
    static constexpr auto fields = std::tuple{
        field<"durationSecs">(&R::duration_secs),
        field<"width">(&R::width),
        field<"height">(&R::height),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_composite_cache::OverlayCompositeResult>
    : tavik::json::Record<tavik::overlay_composite_cache::OverlayCompositeResult, "OverlayCompositeResult"> {
    using R = tavik::overlay_composite_cache::OverlayCompositeResult;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"durationSecs">(&R::duration_secs),
        field<"fitNotice">(&R::fit_notice).skip_if_absent(),
    };
};
