#pragma once
// Speech transcripts of source windows and the check that the pinned speech
// models were prepared on this machine.

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::media_embeddings::speech {

inline constexpr std::string_view SPEECH_CONTRACT =
    "1:whisper-tiny-169d4a43:silero-1e261b03:vad0.5:250ms:128tokens:language-text";

struct Transcript {
    std::string text;
    std::string language;
    double maximum_contiguous_speech_seconds = 0;
    bool verified = false;
    std::string contract;

    // Made under this build's contract, unverified, a trimmed non-empty text
    // of at most 2048 characters, a 2- or 3-letter lower-case language and a
    // longest speech run of 0.25 to 30 seconds.
    bool valid() const;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// Whether <folder>/weights/speech holds the prepared assets, complete and
// unchanged (size and modification time) since the worker's receipt.
bool ready(const std::filesystem::path& folder);

}  // namespace tavik::media_embeddings::speech

template <>
struct tavik::json::Codec<tavik::media_embeddings::speech::Transcript>
    : tavik::json::Record<tavik::media_embeddings::speech::Transcript, "Transcript"> {
    using T = tavik::media_embeddings::speech::Transcript;
    static constexpr auto fields = std::tuple{
        field<"text">(&T::text),
        field<"language">(&T::language),
        field<"maximum_contiguous_speech_seconds">(&T::maximum_contiguous_speech_seconds),
        field<"verified">(&T::verified),
        field<"contract">(&T::contract),
    };
};
TAVIK_JSON_EXTERN(tavik::media_embeddings::speech::Transcript);
