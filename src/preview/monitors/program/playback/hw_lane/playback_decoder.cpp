#include "preview/monitors/program/playback/hw_lane/playback_decoder.hpp"

#include "tavik-mlt/media_probe/draft_decoder_binding.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

namespace {

class DraftPlaybackDecoder final : public PlaybackDecoder {
public:
    explicit DraftPlaybackDecoder(mlt::DraftDecoder decoder) : decoder_(std::move(decoder)) {}

    std::expected<void, std::string> seek_ms(std::uint32_t position_ms, std::chrono::nanoseconds timeout) override {
        auto done = decoder_.seek_ms(position_ms, timeout);
        if (!done) return std::unexpected(done.error().message());
        return {};
    }

    std::expected<DecodedPixels, std::string> next_frame_bgra(std::uint32_t width, std::uint32_t height,
                                                              std::chrono::nanoseconds timeout) override {
        auto frame = decoder_.next_frame_bgra(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                              timeout);
        if (!frame) return std::unexpected(frame.error().message());
        return DecodedPixels{frame->first, std::move(frame->second)};
    }

    std::expected<std::int64_t, std::string> skip_frame(std::chrono::nanoseconds timeout) override {
        auto skipped = decoder_.skip_frame(timeout);
        if (!skipped) return std::unexpected(skipped.error().message());
        return *skipped;
    }

    std::expected<std::int64_t, std::string> skip_frame_keeping_all(std::chrono::nanoseconds timeout) override {
        auto skipped = decoder_.skip_frame_keeping_all(timeout);
        if (!skipped) return std::unexpected(skipped.error().message());
        return *skipped;
    }

private:
    mlt::DraftDecoder decoder_;
};

}  // namespace

std::expected<std::unique_ptr<PlaybackDecoder>, std::string> open_draft_playback_decoder(
    const mlt::MltRuntime& runtime, const std::filesystem::path& path, std::chrono::nanoseconds timeout) {
    auto opened = runtime.open_playback_decoder(path, timeout);
    if (!opened) return std::unexpected(opened.error().message());
    return std::make_unique<DraftPlaybackDecoder>(std::move(*opened));
}

bool is_end_of_source(const std::string& error) { return error.find("no frame") != std::string::npos; }

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
