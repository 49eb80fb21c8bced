#pragma once
// The module's fast FFmpeg draft decoder: keyframe pictures for scrubbing
// and frame-after-frame decoding for light playback, bound once per process
// from the module library's exports.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/library.hpp"

namespace tavik::mlt {

class MltRuntime;

struct DraftDecoderApi {
    using Handle = void*;
    using OpenFn = Handle (*)(const char* path, std::int32_t timeout_ms);
    using CloseFn = void (*)(Handle);
    using DecodeFn = std::int32_t (*)(Handle, std::uint32_t position_ms, std::int32_t width,
                                      std::int32_t height, std::uint8_t* bgra, std::int32_t stride,
                                      std::int32_t timeout_ms);
    using SeekFn = std::int32_t (*)(Handle, std::uint32_t position_ms, std::int32_t timeout_ms);
    using NextFn = std::int32_t (*)(Handle, std::int32_t width, std::int32_t height,
                                    std::uint8_t* bgra, std::int32_t stride, std::int32_t timeout_ms,
                                    std::int64_t* time_us);
    using SkipFn = std::int32_t (*)(Handle, std::int32_t timeout_ms, std::int64_t* time_us);

    OpenFn open = nullptr;
    CloseFn close = nullptr;
    DecodeFn decode = nullptr;
    DynamicLibrary library;
    // Playback exports: all present, or open_playback null.
    OpenFn open_playback = nullptr;
    SeekFn seek = nullptr;
    NextFn next_us = nullptr;
    SkipFn skip_us = nullptr;
    SkipFn skip_all_us = nullptr;

    bool has_playback() const { return open_playback != nullptr; }

    // Binds the exports of an open module library; the text of why not.
    static std::variant<DraftDecoderApi, std::string> bind(DynamicLibrary library);
};

// One open decoder. Moved, never copied; releasing it closes the module's
// decoder once. Used by one thread at a time.
class DraftDecoder {
public:
    DraftDecoder(std::filesystem::path path, const DraftDecoderApi& api, DraftDecoderApi::Handle handle)
        : path_(std::move(path)), api_(&api), handle_(handle) {}
    DraftDecoder(DraftDecoder&& other) noexcept;
    DraftDecoder& operator=(DraftDecoder&& other) noexcept;
    DraftDecoder(const DraftDecoder&) = delete;
    DraftDecoder& operator=(const DraftDecoder&) = delete;
    ~DraftDecoder();

    // The BGRA pixels (width × height × 4) of the keyframe at or before
    // `position_ms`.
    std::expected<std::vector<std::uint8_t>, MltError> decode_keyframe_bgra(
        std::uint32_t position_ms, std::int32_t width, std::int32_t height,
        std::chrono::nanoseconds timeout);
    // Playback: the next frame's time in microseconds and its pixels.
    std::expected<std::pair<std::int64_t, std::vector<std::uint8_t>>, MltError> next_frame_bgra(
        std::int32_t width, std::int32_t height, std::chrono::nanoseconds timeout);
    // Playback: the next frame the decoder produces while it drops frames
    // nothing refers to; its time in microseconds.
    std::expected<std::int64_t, MltError> skip_frame(std::chrono::nanoseconds timeout);
    // Playback: exactly the next frame; its time in microseconds.
    std::expected<std::int64_t, MltError> skip_frame_keeping_all(std::chrono::nanoseconds timeout);
    // Playback: to the keyframe at or before `position_ms`.
    std::expected<void, MltError> seek_ms(std::uint32_t position_ms, std::chrono::nanoseconds timeout);

    const std::filesystem::path& path() const { return path_; }

private:
    std::expected<std::int32_t, MltError> checked_timeout(std::chrono::nanoseconds timeout) const;
    // The playback check, then the timeout's.
    std::expected<std::int32_t, MltError> playback_timeout(std::chrono::nanoseconds timeout) const;
    std::expected<void, MltError> check_code(std::int32_t code) const;

    std::filesystem::path path_;
    const DraftDecoderApi* api_;
    DraftDecoderApi::Handle handle_;
};

// The message of a module decoder result code (0 is success).
std::string draft_result_message(std::int32_t code);

namespace draft_decoder {

// The process-wide binding, made on first use from `runtime`'s paths; the
// decoder opens go through it.
const std::variant<DraftDecoderApi, std::string>& binding(const MltRuntime& runtime);

// Opens a keyframe (playback false) or playback decoder with `binding`.
std::expected<DraftDecoder, MltError> open_with(
    const std::variant<DraftDecoderApi, std::string>& binding, const std::filesystem::path& path,
    std::chrono::nanoseconds timeout, bool playback);

}  // namespace draft_decoder

}  // namespace tavik::mlt
