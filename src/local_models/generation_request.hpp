#pragma once
// The records with which the page describes one local generation. They are
// only read, from IPC arguments, and strictly: an unknown or repeated key is
// refused, so a page that misspells a key hears about it instead of silently
// generating without it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local_models/catalog.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models {

struct LocalVideoSourceRange {
    std::uint32_t start_frame = 0;
    std::uint32_t end_frame_exclusive = 0;
    friend bool operator==(const LocalVideoSourceRange&, const LocalVideoSourceRange&) = default;
};

// The graph slot (node, result, batch) that a task fills.
struct LocalTaskCorrelation {
    std::string graph_node_id;
    std::string graph_result_id;
    std::string graph_batch_id;
    std::uint32_t graph_batch_slot = 0;
    friend bool operator==(const LocalTaskCorrelation&, const LocalTaskCorrelation&) = default;
};

// Which installed package, recipe and saved configuration to use; an empty
// selection selects nothing.
struct LocalLibrarySelection {
    std::optional<std::string> package_digest;
    std::optional<std::string> recipe_id;
    std::optional<std::string> configuration_id;
    std::optional<std::uint64_t> configuration_revision;
    friend bool operator==(const LocalLibrarySelection&, const LocalLibrarySelection&) = default;
};

// One element of `referenceVideoHasAudio`: whether the sound of the
// reference video at the same position is to be used. A record of its own
// because std::vector<bool> cannot be read element by element.
struct ReferenceAudioFlag {
    bool use_audio = false;
    friend bool operator==(const ReferenceAudioFlag&, const ReferenceAudioFlag&) = default;
};

struct LocalVideoGenerationRequest {
    std::optional<LocalLibrarySelection> library;
    LocalVideoOperation operation = LocalVideoOperation::Generate;
    std::string expected_project_root;
    std::string model_id;
    std::string prompt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 0;
    // Carried as text: a JSON number would lose seeds above 2^53.
    std::optional<std::string> seed;
    std::optional<std::string> first_frame;
    std::optional<std::string> last_frame;
    std::optional<std::string> source_video;
    std::optional<LocalVideoSourceRange> source_range;
    std::vector<std::string> reference_images;
    std::vector<std::string> reference_audios;
    std::vector<std::string> reference_videos;
    std::vector<ReferenceAudioFlag> reference_video_has_audio;
    std::optional<LocalTaskCorrelation> correlation;
    friend bool operator==(const LocalVideoGenerationRequest&, const LocalVideoGenerationRequest&) = default;
};

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::LocalVideoSourceRange>
    : tavik::json::Record<tavik::local_models::LocalVideoSourceRange, "LocalVideoSourceRange",
                          tavik::json::strict> {
    using R = tavik::local_models::LocalVideoSourceRange;
    static constexpr auto fields = std::tuple{
        field<"startFrame">(&R::start_frame),
        field<"endFrameExclusive">(&R::end_frame_exclusive),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::ReferenceAudioFlag> {
    template <class R>
    static bool read(R& r, tavik::local_models::ReferenceAudioFlag& out) {
        return r.read_bool(out.use_audio);
    }
    template <class W>
    static bool write(W& w, const tavik::local_models::ReferenceAudioFlag& v) {
        return w.boolean(v.use_audio);
    }
};

template <>
struct tavik::json::Codec<tavik::local_models::LocalTaskCorrelation>
    : tavik::json::Record<tavik::local_models::LocalTaskCorrelation, "LocalTaskCorrelation",
                          tavik::json::strict> {
    using R = tavik::local_models::LocalTaskCorrelation;
    static constexpr auto fields = std::tuple{
        field<"graphNodeId">(&R::graph_node_id),
        field<"graphResultId">(&R::graph_result_id),
        field<"graphBatchId">(&R::graph_batch_id),
        field<"graphBatchSlot">(&R::graph_batch_slot),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::LocalLibrarySelection>
    : tavik::json::Record<tavik::local_models::LocalLibrarySelection, "LocalLibrarySelection",
                          tavik::json::strict> {
    using R = tavik::local_models::LocalLibrarySelection;
    static constexpr auto fields = std::tuple{
        field<"packageDigest">(&R::package_digest).skip_if_absent(),
        field<"recipeId">(&R::recipe_id).skip_if_absent(),
        field<"configurationId">(&R::configuration_id).skip_if_absent(),
        field<"configurationRevision">(&R::configuration_revision).skip_if_absent(),
    };
};

// `operation` and the four lists have defaults when absent, but null is a
// type error for them; the other optional keys read null as absent.
template <>
struct tavik::json::Codec<tavik::local_models::LocalVideoGenerationRequest>
    : tavik::json::Record<tavik::local_models::LocalVideoGenerationRequest,
                          "LocalVideoGenerationRequest", tavik::json::strict> {
    using R = tavik::local_models::LocalVideoGenerationRequest;
    static constexpr auto fields = std::tuple{
        field<"library">(&R::library).skip_if_absent(),
        field<"operation">(&R::operation).with_default(),
        field<"expectedProjectRoot">(&R::expected_project_root),
        field<"modelId">(&R::model_id),
        field<"prompt">(&R::prompt),
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"frames">(&R::frames),
        field<"seed">(&R::seed).skip_if_absent(),
        field<"firstFrame">(&R::first_frame).skip_if_absent(),
        field<"lastFrame">(&R::last_frame).skip_if_absent(),
        field<"sourceVideo">(&R::source_video).skip_if_absent(),
        field<"sourceRange">(&R::source_range).skip_if_absent(),
        field<"referenceImages">(&R::reference_images).with_default(),
        field<"referenceAudios">(&R::reference_audios).with_default(),
        field<"referenceVideos">(&R::reference_videos).with_default(),
        field<"referenceVideoHasAudio">(&R::reference_video_has_audio).with_default(),
        field<"correlation">(&R::correlation).skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN_FROM_VALUES(tavik::local_models::LocalVideoSourceRange);
TAVIK_JSON_EXTERN_FROM_VALUES(tavik::local_models::LocalTaskCorrelation);
TAVIK_JSON_EXTERN_FROM_VALUES(tavik::local_models::LocalLibrarySelection);
TAVIK_JSON_EXTERN_FROM_VALUES(tavik::local_models::LocalVideoGenerationRequest);
