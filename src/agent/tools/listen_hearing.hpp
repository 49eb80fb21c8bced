#pragma once
// The listener of the listen tool: the measured window rendered again as
// 16 kHz mono 16-bit PCM, packed as a WAV file, uploaded to the product
// server and described there by a "media_describe" task that carries the
// agent's intent and the meter's measurements. What comes back under
// `listen` is the server's; it is bounded like any outside text and passed
// on unread.
//
// The WAV goes to a private folder of the user's cache (never the shared
// temporary folder) and is removed once its upload has returned.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "runtime/runtime.hpp"
#include "server/tasks_api.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::agent_tools::listen_hearing {

inline constexpr std::uint32_t kHearingRate = 16000;
inline constexpr std::chrono::seconds kHearingLimit{60};
inline constexpr std::chrono::milliseconds kHearingPoll{800};

// What one leg of the listen tool ends with: its JSON, or the sentence
// telling why there is none.
using Leg = std::expected<nlohmann::json, std::string>;

// The hearing PCM, or the text of why it could not be decoded.
using HearingPcm = std::expected<std::vector<std::int16_t>, std::string>;

// One rendered sample as 16-bit: 0 when not finite, else limited to -1..1,
// times 32767, rounded with halves away from zero.
std::int16_t hearing_sample(float sample);

// [start_sec, end_sec) of `item` rendered at 16 kHz mono. Render errors come
// back unchanged.
mlt_engine::audio_analysis::AnalysisResult<std::vector<std::int16_t>> hearing_pcm(const mlt::MltRuntime& runtime,
                                                                                  const types::MediaItem& item,
                                                                                  double start_sec, double end_sec);

// The asset name the listener is shown: the path's file stem (invalid UTF-8
// replaced), or "sound" without one, then ".wav".
std::string hearing_name(const std::filesystem::path& source);

// A 16-bit mono PCM WAV file of the samples (44-byte header).
std::vector<std::uint8_t> wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate);

// <cache>/listen, 0700: where the listen tool's WAV and PNG files wait for
// their uploads.
Result<std::filesystem::path> listen_dir();

// Writes `bytes` to `path`, created new (never through a link or over
// another file) and 0600 from the first byte; the errno text on failure,
// and a partial file removed. Both of the tool's files are written so.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes);

// A server's text as the tool result may carry it: an error status brings
// the server's whole body along, so at most 2,000 bytes, cut on a character
// boundary.
std::string listener_text(const std::string& text);

// The describe task's params.
nlohmann::json hearing_params(const std::string& url, const std::filesystem::path& source,
                              const std::optional<std::string>& intent, std::size_t samples,
                              const nlohmann::json& measurements);

// Asks the listener about `samples` of `source`. Error texts are whole
// sentences for the tool result ("nothing was decoded to hear", "sound not
// written for the listener: {}", "sound not uploaded: {}", "the listener
// was not asked: {}", "the listener failed: {}", "the listener did not
// answer within 60 s", "the listener answered without a hearing").
runtime::Task<Leg> hear(platform::AppHandle* app, std::vector<std::int16_t> samples, std::filesystem::path source,
                        std::optional<std::string> intent, nlohmann::json measurements,
                        server::tasks::WaitClock clock);

// The hearing leg: a decoding failure's text is the leg's error at once;
// PCM goes to `hear`.
runtime::Task<Leg> hearing_leg(platform::AppHandle* app, HearingPcm pcm, std::filesystem::path source,
                               std::optional<std::string> intent, nlohmann::json measurements,
                               server::tasks::WaitClock clock);

}  // namespace tavik::commands::agent_tools::listen_hearing
