// Exact frames for scrubbing on a 1080p30 H.264 file with a one-second
// group of pictures: decode_frame_inner missing its cache (tolerance 0,
// so every ask decodes) against plain libavcodec seeking to and decoding
// the same frame and converting it to BGRA. The asked times move across
// groups, so every ask seeks; the files stay open, as while scrubbing.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "preview/av_decoder.hpp"
#include "ratio_report.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace {

// Late in their group: most of a second decoded after each seek.
constexpr double kTimes[] = {4.9, 1.5, 7.7, 3.2, 0.8, 6.6, 2.4, 5.9};

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto made = std::filesystem::temp_directory_path() / ("tavik-exact-frame-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(work_dir()); });
        return made;
    }();
    return dir;
}

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (work_dir() / "gop30_1080p30.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=30:duration=9 -c:v libx264 -preset veryfast "
                                    "-g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

void BM_exact_frame_uncached(benchmark::State& state) {
    tavik::preview::AvDecoder decoder(tavik::preview::new_shared_frame_cache(), true);
    std::size_t next = 0;
    for (auto _ : state) {
        auto frame = decoder.decode_frame_inner(clip(), kTimes[next++ % std::size(kTimes)], 0);
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}

// The reference: seek back to the key frame, decode up to the frame shown
// at t, convert it with the same scaler.
struct PlainSeek {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    int stream = -1;
    std::vector<std::uint8_t> pixels;

    bool open(const char* path) {
        if (avformat_open_input(&format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0) return false;
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        return avcodec_open2(codec, decoder, nullptr) == 0;
    }
    bool frame_at(double secs) {
        const AVRational tb = format->streams[stream]->time_base;
        const auto target = static_cast<std::int64_t>(std::floor(secs * tb.den / tb.num));
        if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec);
        while (true) {
            const int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                if (frame->best_effort_timestamp + 1 >= target) break;
                av_frame_unref(frame);
                continue;
            }
            if (rc != AVERROR(EAGAIN)) return false;
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        pixels.resize(static_cast<std::size_t>(frame->width) * frame->height * 4);
        uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {frame->width * 4, 0, 0, 0};
        const bool converted =
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == frame->height;
        av_frame_unref(frame);
        return converted;
    }
    ~PlainSeek() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

void BM_libavcodec_seek_decode(benchmark::State& state) {
    PlainSeek plain;
    if (!plain.open(clip().c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        if (!plain.frame_at(kTimes[next++ % std::size(kTimes)])) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(plain.pixels.data());
    }
}

BENCHMARK(BM_exact_frame_uncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavcodec_seek_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    clip();
    std::printf("FFmpeg %s\n", av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_exact_frame_uncached", "BM_libavcodec_seek_decode",
          "uncached exact frame / libavcodec seek and decode of the same frame (mean target <= 50 ms)", 1.2}});
}
