#pragma once
// A playback decoder that replays a file's frame list as ffprobe reports
// it: a seek lands on the keyframe at or before the time, every operation
// moves one frame on in presentation order, and each operation is logged so
// that tests can read which choice the lane made. A clip with a known GOP
// is made by ffmpeg in a scratch folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/monitors/program/playback/hw_lane/playback_decoder.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane::test {

struct ProbedFrame {
    std::uint64_t pts = 0;  // microseconds
    bool key = false;
};

// ffprobe's frames of the first video stream, in presentation order.
inline std::vector<ProbedFrame> probe_frames(const std::filesystem::path& file) {
    const auto text = tavik::test::shell_output(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,key_frame -of csv=p=0 " +
        tavik::test::shell_quote(file.string()));
    std::vector<ProbedFrame> frames;
    if (!text) return frames;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // ffprobe writes key_frame first, then pts_time.
        const bool key = line.substr(0, comma) == "1";
        const double secs = std::stod(line.substr(comma + 1));
        frames.push_back({static_cast<std::uint64_t>(std::llround(secs * 1e6)), key});
    }
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.pts < b.pts; });
    return frames;
}

// The keyframe times in whole milliseconds, as the keyframe index holds them.
inline std::vector<std::uint32_t> keyframe_ms(const std::vector<ProbedFrame>& frames) {
    std::vector<std::uint32_t> out;
    for (const auto& f : frames) {
        if (f.key) out.push_back(static_cast<std::uint32_t>(f.pts / 1000));
    }
    return out;
}

struct DecoderLog {
    std::vector<std::string> ops;  // "seek:<ms>", "next", "skip", "skip_all"
    int opened = 0;
};

class ScriptedDecoder final : public PlaybackDecoder {
public:
    ScriptedDecoder(std::vector<ProbedFrame> frames, std::shared_ptr<DecoderLog> log)
        : frames_(std::move(frames)), log_(std::move(log)) {}

    std::expected<void, std::string> seek_ms(std::uint32_t ms, std::chrono::nanoseconds) override {
        log_->ops.push_back("seek:" + std::to_string(ms));
        if (fail_seek) return std::unexpected(std::string("seek refused"));
        position_ = 0;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            if (frames_[i].key && frames_[i].pts <= static_cast<std::uint64_t>(ms) * 1000) position_ = i;
        }
        return {};
    }
    std::expected<DecodedPixels, std::string> next_frame_bgra(std::uint32_t w, std::uint32_t h,
                                                              std::chrono::nanoseconds) override {
        log_->ops.push_back("next");
        auto pts = advance();
        if (!pts) return std::unexpected(std::move(pts.error()));
        return DecodedPixels{*pts, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0x7f)};
    }
    std::expected<std::int64_t, std::string> skip_frame(std::chrono::nanoseconds) override {
        log_->ops.push_back("skip");
        return advance();
    }
    std::expected<std::int64_t, std::string> skip_frame_keeping_all(std::chrono::nanoseconds) override {
        log_->ops.push_back("skip_all");
        return advance();
    }

    // Puts the decoder before frame `index` (as if it had got there).
    void place_at(std::size_t index) { position_ = index; }
    std::optional<std::string> fail_next;  // answered by the next frame operation
    bool fail_seek = false;

private:
    std::expected<std::int64_t, std::string> advance() {
        if (fail_next) {
            std::string error = *fail_next;
            fail_next.reset();
            return std::unexpected(std::move(error));
        }
        if (position_ >= frames_.size()) return std::unexpected(std::string("playback decoder: no frame left"));
        return static_cast<std::int64_t>(frames_[position_++].pts);
    }

    std::vector<ProbedFrame> frames_;
    std::shared_ptr<DecoderLog> log_;
    std::size_t position_ = 0;
};

// A 25 frames per second clip with a keyframe every `gop` frames and no
// B-frames, made in `folder`; empty when ffmpeg cannot make it.
inline std::filesystem::path make_gop_clip(const std::filesystem::path& folder, int gop, int seconds) {
    const auto out = folder / ("gop" + std::to_string(gop) + ".mp4");
    if (std::filesystem::exists(out)) return out;
    const bool made = tavik::test::shell_output(
                          "ffmpeg -y -v error -f lavfi -i testsrc2=size=64x36:rate=25 -t " + std::to_string(seconds) +
                          " -c:v libx264 -g " + std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
                          " -sc_threshold 0 -bf 0 -pix_fmt yuv420p " + tavik::test::shell_quote(out.string()))
                          .has_value();
    return made && std::filesystem::exists(out) ? out : std::filesystem::path();
}

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane::test
