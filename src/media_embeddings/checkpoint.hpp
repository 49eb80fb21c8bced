#pragma once
// The per-media vector checkpoint: one SQLite file per media item holding
// its window vectors by generation, the bookkeeping that lets an
// interrupted run resume at its next window, and a speech check per window.
//
// A generation is one complete pass over the item's windows. The active one
// is being built; the published one is the last completed. Readers use the
// published generation while a newer one is built, so a re-index never
// leaves an item without answers. Every call opens its own connection and
// blocks; nothing is kept in memory between calls.
//
// The media key becomes part of the file name, so it must be what
// `utils::file_key` gives: 1 to 128 lower-case hexadecimal digits. Any
// other key is refused before a path is formed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media_embeddings/error.hpp"
#include "media_embeddings/index.hpp"
#include "media_embeddings/speech.hpp"

namespace tavik::media_embeddings::checkpoint {

inline constexpr std::string_view CHECKPOINT_CONTRACT = "2:30s:8frames:70tokens:joint:timestamps";
inline constexpr std::size_t EMBEDDING_DIMENSIONS = 256;

struct Progress {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::int64_t segments = 0;
    double duration = 0;
    bool image = false;
    bool searchable = false;
    bool speech_ready = false;
    friend bool operator==(const Progress&, const Progress&) = default;
};

namespace windows {
struct CandidateWindow {
    float score = 0;
    double source_in = 0;
    double source_out = 0;
    std::string modality;
    friend bool operator==(const CandidateWindow&, const CandidateWindow&) = default;
};
}  // namespace windows

struct Match {
    index::Segment segment;
    std::vector<windows::CandidateWindow> windows;
    std::optional<speech::Transcript> transcript;
    Progress progress;
    std::int64_t generation = 0;
    float score = 0;
};

// Whether `key` may name a checkpoint file.
bool valid_media_key(std::string_view key);
// "2-<revision>-256-<key>.sqlite" in `folder`; the key must be valid.
Expected<std::filesystem::path> file_path(const std::filesystem::path& folder, std::string_view key);

Expected<Progress> begin_profile(const std::filesystem::path& folder, std::string_view key, bool image, bool refresh,
                                 bool speech, double duration);
Expected<Progress> append_window(const std::filesystem::path& folder, std::string_view key, std::int64_t position,
                                 const std::vector<index::Segment>& segments, bool speech,
                                 const std::optional<speech::Transcript>& transcript);
std::optional<Progress> status(const std::filesystem::path& folder, std::string_view key);
std::optional<std::int64_t> selected_generation(const std::filesystem::path& folder, std::string_view key);
std::optional<Match> best_with_speech(const std::filesystem::path& folder, std::string_view key,
                                      std::span<const float> query);

}  // namespace tavik::media_embeddings::checkpoint

template <>
struct tavik::json::Codec<tavik::media_embeddings::checkpoint::windows::CandidateWindow>
    : tavik::json::Record<tavik::media_embeddings::checkpoint::windows::CandidateWindow, "CandidateWindow"> {
    using T = tavik::media_embeddings::checkpoint::windows::CandidateWindow;
    static constexpr auto fields = std::tuple{
        field<"score">(&T::score),
        field<"source_in">(&T::source_in),
        field<"source_out">(&T::source_out),
        field<"modality">(&T::modality),
    };
};
TAVIK_JSON_EXTERN_WRITTEN(tavik::media_embeddings::checkpoint::windows::CandidateWindow);
