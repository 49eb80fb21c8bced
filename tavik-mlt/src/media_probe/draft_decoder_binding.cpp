#include "tavik-mlt/media_probe/draft_decoder_binding.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "tavik-mlt/media_probe/support.hpp"
#include "tavik-mlt/src/module_loader.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt {

namespace {

constexpr std::uint64_t kMaxDraftTimeoutMs = 600000;
constexpr std::int32_t kMaxDraftSide = 16384;

template <typename F>
bool bind_export(const DynamicLibrary& library, const char* name, F& out, LoaderError* error) {
    auto found = library_function<F>(library, name);
    if (!found) {
        if (error != nullptr) *error = std::move(found.error());
        return false;
    }
    out = *found;
    return true;
}

bool valid_side(std::int32_t side) { return side >= 2 && side <= kMaxDraftSide; }

}  // namespace

std::string draft_result_message(std::int32_t code) {
    switch (code) {
        case -2: return "draft decoder lost its source";
        case -3: return "keyframe draft timed out";
        case -4: return "tavik_draft_decoder_decode rejected its arguments";
        case -5: return "FFmpeg could not decode the keyframe";
        case -6: return "no frame at the requested keyframe";
        default: return "tavik_draft_decoder_decode returned " + std::to_string(code);
    }
}

std::variant<DraftDecoderApi, std::string> DraftDecoderApi::bind(DynamicLibrary library) {
    DraftDecoderApi api;
    // The first missing required export ends the binding.
    const auto missing = [&library](const char* name, auto& out) -> std::optional<std::string> {
        LoaderError error;
        if (bind_export(library, name, out, &error)) return std::nullopt;
        return module_loader::missing_export_reason(library, name, error);
    };
    if (auto reason = missing("tavik_draft_decoder_open", api.open)) return *reason;
    if (auto reason = missing("tavik_draft_decoder_close", api.close)) return *reason;
    if (auto reason = missing("tavik_draft_decoder_decode", api.decode)) return *reason;
    const bool playback = bind_export(library, "tavik_draft_decoder_open_playback", api.open_playback, nullptr) &
                          bind_export(library, "tavik_draft_decoder_seek", api.seek, nullptr) &
                          bind_export(library, "tavik_draft_decoder_next_us", api.next_us, nullptr) &
                          bind_export(library, "tavik_draft_decoder_skip_us", api.skip_us, nullptr) &
                          bind_export(library, "tavik_draft_decoder_skip_all_us", api.skip_all_us, nullptr);
    if (!playback) {
        std::fprintf(stderr, "tavik-mlt: %s has no playback decoder exports; playback stays on the graph\n",
                     library.path().c_str());
        api.open_playback = nullptr;
    }
    api.library = std::move(library);
    return api;
}

DraftDecoder::DraftDecoder(DraftDecoder&& other) noexcept
    : path_(std::move(other.path_)), api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}

DraftDecoder& DraftDecoder::operator=(DraftDecoder&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) api_->close(handle_);
        path_ = std::move(other.path_);
        api_ = other.api_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DraftDecoder::~DraftDecoder() {
    if (handle_ != nullptr) api_->close(handle_);
}

std::expected<std::int32_t, MltError> DraftDecoder::checked_timeout(
    std::chrono::nanoseconds timeout) const {
    const auto ms = media_probe::whole_milliseconds(timeout);
    if (ms < 1 || ms > kMaxDraftTimeoutMs) {
        return std::unexpected(
            media_probe::probe_error(path_, "draft timeout must be within 1..=600000 milliseconds"));
    }
    return static_cast<std::int32_t>(ms);
}

std::expected<std::int32_t, MltError> DraftDecoder::playback_timeout(std::chrono::nanoseconds timeout) const {
    if (!api_->has_playback()) {
        return std::unexpected(media_probe::probe_error(path_, "the Tavik module has no playback decoder"));
    }
    return checked_timeout(timeout);
}

std::expected<void, MltError> DraftDecoder::check_code(std::int32_t code) const {
    if (code == 0) return {};
    return std::unexpected(media_probe::probe_error(path_, draft_result_message(code)));
}

std::expected<std::vector<std::uint8_t>, MltError> DraftDecoder::decode_keyframe_bgra(
    std::uint32_t position_ms, std::int32_t width, std::int32_t height,
    std::chrono::nanoseconds timeout) {
    auto timeout_ms = checked_timeout(timeout);
    if (!timeout_ms) return std::unexpected(std::move(timeout_ms.error()));
    if (!valid_side(width) || !valid_side(height)) {
        return std::unexpected(media_probe::probe_error(
            path_, "invalid draft size " + std::to_string(width) + "x" + std::to_string(height)));
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const auto code = api_->decode(handle_, position_ms, width, height, pixels.data(), width * 4, *timeout_ms);
    if (auto checked = check_code(code); !checked) return std::unexpected(std::move(checked.error()));
    return pixels;
}

std::expected<std::pair<std::int64_t, std::vector<std::uint8_t>>, MltError> DraftDecoder::next_frame_bgra(
    std::int32_t width, std::int32_t height, std::chrono::nanoseconds timeout) {
    auto timeout_ms = playback_timeout(timeout);
    if (!timeout_ms) return std::unexpected(std::move(timeout_ms.error()));
    if (!valid_side(width) || !valid_side(height)) {
        return std::unexpected(media_probe::probe_error(
            path_, "invalid playback size " + std::to_string(width) + "x" + std::to_string(height)));
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::int64_t time_us = 0;
    const auto code =
        api_->next_us(handle_, width, height, pixels.data(), width * 4, *timeout_ms, &time_us);
    if (auto checked = check_code(code); !checked) return std::unexpected(std::move(checked.error()));
    return std::pair{time_us, std::move(pixels)};
}

std::expected<std::int64_t, MltError> DraftDecoder::skip_frame(std::chrono::nanoseconds timeout) {
    auto timeout_ms = playback_timeout(timeout);
    if (!timeout_ms) return std::unexpected(std::move(timeout_ms.error()));
    std::int64_t time_us = 0;
    if (auto checked = check_code(api_->skip_us(handle_, *timeout_ms, &time_us)); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return time_us;
}

std::expected<std::int64_t, MltError> DraftDecoder::skip_frame_keeping_all(std::chrono::nanoseconds timeout) {
    auto timeout_ms = playback_timeout(timeout);
    if (!timeout_ms) return std::unexpected(std::move(timeout_ms.error()));
    std::int64_t time_us = 0;
    if (auto checked = check_code(api_->skip_all_us(handle_, *timeout_ms, &time_us)); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return time_us;
}

std::expected<void, MltError> DraftDecoder::seek_ms(std::uint32_t position_ms,
                                                    std::chrono::nanoseconds timeout) {
    auto timeout_ms = playback_timeout(timeout);
    if (!timeout_ms) return std::unexpected(std::move(timeout_ms.error()));
    return check_code(api_->seek(handle_, position_ms, *timeout_ms));
}

namespace draft_decoder {

const std::variant<DraftDecoderApi, std::string>& binding(const MltRuntime& runtime) {
    // Made once per process and kept: a missing module is not looked for
    // again.
    static std::once_flag once;
    static std::variant<DraftDecoderApi, std::string>* made = nullptr;
    std::call_once(once, [&runtime] {
        auto library = module_loader::open_analysis_library(runtime);
        if (!library) {
            made = new std::variant<DraftDecoderApi, std::string>(
                module_loader::unavailable_reason(library.error()));
        } else {
            made = new std::variant<DraftDecoderApi, std::string>(DraftDecoderApi::bind(std::move(*library)));
        }
    });
    return *made;
}

std::expected<DraftDecoder, MltError> open_with(const std::variant<DraftDecoderApi, std::string>& binding,
                                                const std::filesystem::path& path,
                                                std::chrono::nanoseconds timeout, bool playback) {
    if (const auto* reason = std::get_if<std::string>(&binding)) {
        return std::unexpected(media_probe::probe_error(path, "draft decoder unavailable: " + *reason));
    }
    const auto& api = std::get<DraftDecoderApi>(binding);
    if (playback && !api.has_playback()) {
        return std::unexpected(
            media_probe::probe_error(path, "the Tavik module has no playback decoder; rebuild native/mlt-tavik"));
    }
    const auto timeout_ms = media_probe::whole_milliseconds(timeout);
    if (timeout_ms < 1 || timeout_ms > kMaxDraftTimeoutMs) {
        return std::unexpected(
            media_probe::probe_error(path, "draft timeout must be within 1..=600000 milliseconds"));
    }
    auto resource = media_probe::regular_file_resource(path);
    if (!resource) return std::unexpected(std::move(resource.error()));
    const auto open = playback ? api.open_playback : api.open;
    DraftDecoderApi::Handle handle = open(resource->c_str(), static_cast<std::int32_t>(timeout_ms));
    if (handle == nullptr) {
        return std::unexpected(media_probe::probe_error(
            path, playback ? "FFmpeg could not open the file for playback decoding"
                           : "FFmpeg could not open the file for keyframe drafts"));
    }
    return DraftDecoder(path, api, handle);
}

}  // namespace draft_decoder

std::expected<DraftDecoder, MltError> MltRuntime::open_draft_decoder(const std::filesystem::path& path,
                                                                     std::chrono::nanoseconds timeout) const {
    return draft_decoder::open_with(draft_decoder::binding(*this), path, timeout, false);
}

std::expected<DraftDecoder, MltError> MltRuntime::open_playback_decoder(
    const std::filesystem::path& path, std::chrono::nanoseconds timeout) const {
    return draft_decoder::open_with(draft_decoder::binding(*this), path, timeout, true);
}

}  // namespace tavik::mlt
