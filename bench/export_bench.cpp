// Exporting a cut the way a user would do it instead: the export item
// render, as its own process, against melt on the plain MLT graph one
// would write for the same cut, and against ffmpeg with the same encoder
// settings. A 1080p30 H.264+AAC source (60 s unless
// TAVIK_EXPORT_BENCH_SECONDS says), exported to H.264 and to ProRes at the
// export's defaults (crf 23, 192 kb/s AAC): the whole file, and two files
// cut together with a one-second dissolve and sound crossfade. Each side
// runs as a whole process, alternating, TAVIK_EXPORT_BENCH_ROUNDS times
// (3); the medians of wall time, CPU time and peak memory are compared.
// Every run must succeed and write every frame, and our frames must be
// melt's (PSNR, ≥ 45 dB), before a ratio is printed.
// Then the loudness pass of a normalised export against ffmpeg's ebur128
// over the same programme.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/timeline/export/consumer.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

extern char** environ;

namespace {

namespace tl = tavik::mlt::timeline;
namespace ex = tavik::mlt_engine::export_;
using tavik::types::export_::VideoCodec;

constexpr std::uint32_t kRate = 30;
constexpr std::uint32_t kOverlap = kRate;  // the dissolve: one second

std::uint32_t env_count(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : fallback;
    return static_cast<std::uint32_t>(value > 0 ? value : fallback);
}

std::uint32_t seconds() { return env_count("TAVIK_EXPORT_BENCH_SECONDS", 60); }
std::uint32_t frames() { return seconds() * kRate; }
// Each side of the cut: half the programme and half the overlap.
std::uint32_t half() { return frames() / 2 + kOverlap / 2; }

std::string sh_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The sources live in the parent's scratch folder, which it names to the
// render children it starts.
std::filesystem::path sources_dir() {
    const char* named = std::getenv("TAVIK_EXPORT_BENCH_SOURCES");
    return named != nullptr ? std::filesystem::path(named) : tavik_bench::mlt_work_dir();
}

std::string make_source(const std::string& name, const std::string& video, int tone) {
    const auto file = (sources_dir() / name).string();
    if (std::filesystem::exists(file)) return file;
    const std::string length = std::to_string(seconds());
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"" + video +
                                "=size=1920x1080:rate=30:duration=" + length +
                                "\" -f lavfi -i \"sine=frequency=" + std::to_string(tone) +
                                ":sample_rate=48000:duration=" + length +
                                "\" -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 " +
                                sh_quoted(file);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", name.c_str());
        std::exit(1);
    }
    return file;
}

const std::string& first_source() {
    static const std::string file = make_source("first.mp4", "testsrc2", 440);
    return file;
}
const std::string& second_source() {
    static const std::string file = make_source("second.mp4", "testsrc", 660);
    return file;
}

enum class Cut { Plain, Dissolve };
const char* cut_name(Cut cut) { return cut == Cut::Plain ? "plain cut" : "dissolve"; }
const char* codec_name(VideoCodec codec) { return codec == VideoCodec::H264 ? "H.264" : "ProRes"; }
const char* extension(VideoCodec codec) { return codec == VideoCodec::H264 ? ".mp4" : ".mov"; }

// The clips as the application compiles them: each with the transform of
// its 1920x1080 source.
tl::ClipSpec clip(const std::string& path, std::uint32_t start, std::uint32_t duration) {
    tl::ClipSpec c;
    c.source = tl::clip_source::MediaFile{path};
    c.timeline_start = start;
    c.duration = duration;
    tl::VideoTransformSpec transform;
    transform.source_width = 1920;
    transform.source_height = 1080;
    c.transform = transform;
    return c;
}

tl::TimelineSpec sequence(Cut cut) {
    tl::TimelineSpec spec;
    spec.profile = tavik_bench::profile_1080p();
    spec.profile.frame_rate_num = kRate;
    spec.explicit_duration = frames();
    tl::TrackSpec track;
    if (cut == Cut::Plain) {
        track.clips.push_back(clip(first_source(), 0, frames()));
    } else {
        track.clips.push_back(clip(first_source(), 0, half()));
        track.clips.push_back(clip(second_source(), half() - kOverlap, half()));
        track.transitions.push_back({0, kOverlap, std::uint8_t{0}, tl::TransitionAudioMode::LinearMix});
    }
    spec.tracks = {track};
    return spec;
}

ex::MltExportPlan plan_for(VideoCodec codec, Cut cut) {
    tavik::types::export_::ExportSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.fps = kRate;
    settings.video_codec = codec;
    settings.crf = 23;
    settings.audio_bitrate_kbps = 192;
    ex::MltExportPlan plan;
    plan.spec = sequence(cut);
    auto options = ex::export_options(settings, plan.spec);
    if (!options) std::abort();
    plan.options = std::move(*options);
    return plan;
}

// The child: one export item render, as the application runs it.
int render_child(VideoCodec codec, Cut cut, const std::string& output) {
    auto diagnostics = std::make_shared<tavik::mlt_engine::MltDiagnostics>();
    auto runtime = std::shared_ptr<const tavik::mlt::MltRuntime>(&tavik_bench::mlt_runtime(), [](auto*) {});
    ex::RenderItemInputs inputs{runtime, diagnostics, std::make_shared<std::atomic<bool>>(false), plan_for(codec, cut),
                                output, nullptr};
    auto result = ex::render_item_task(std::move(inputs));
    if (!result.outcome) {
        std::fprintf(stderr, "render failed: %s\n", result.outcome.error().message().c_str());
        return 1;
    }
    return 0;
}

// The consumer properties the item render gives its consumer, collected
// through the export's own configuration so the peers cannot drift.
class ConsumerProperties final : public tl::ConsumerSink {
public:
    std::expected<void, tavik::mlt::MltError> set(std::string_view name, std::string_view text) override {
        values.emplace_back(std::string(name), std::string(text));
        return {};
    }
    std::expected<void, tavik::mlt::MltError> set_int(std::string_view name, std::int32_t value) override {
        return set(name, std::to_string(value));
    }
    std::vector<std::pair<std::string, std::string>> values;
};

ConsumerProperties consumer_properties(VideoCodec codec, Cut cut) {
    ConsumerProperties properties;
    const ex::MltExportPlan plan = plan_for(codec, cut);
    auto compiled = tl::CompiledTimeline::compile_for_export(tavik_bench::mlt_runtime(), plan.spec, std::nullopt);
    if (!compiled || !tl::configure_consumer(*compiled, properties, plan.options)) {
        std::fprintf(stderr, "could not configure the export's consumer\n");
        std::exit(1);
    }
    return properties;
}

std::string profile_file() {
    const auto path = tavik_bench::mlt_work_dir() / "profile-1080p30";
    std::ofstream(path) << "description=1080p30\nframe_rate_num=30\nframe_rate_den=1\nwidth=1920\nheight=1080\n"
                           "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=16\n"
                           "display_aspect_den=9\ncolorspace=709\n";
    return path.string();
}

// melt on the graph one would write by hand: the file, or the two files
// mixed over the overlap with MLT's luma and mix transitions.
std::string melt_command(VideoCodec codec, Cut cut, const std::string& output) {
    std::string line = TAVIK_PEER_ENV "melt -silent -profile " + sh_quoted(profile_file()) + " ";
    const std::string last = std::to_string((cut == Cut::Plain ? frames() : half()) - 1);
    line += sh_quoted(first_source()) + " in=0 out=" + last;
    if (cut == Cut::Dissolve) {
        line += " " + sh_quoted(second_source()) + " in=0 out=" + last + " -mix " + std::to_string(kOverlap) +
                " -mixer luma -mixer mix:-1";
    }
    line += " -consumer " + sh_quoted("avformat:" + output);
    for (const auto& [name, value] : consumer_properties(codec, cut).values) line += " " + sh_quoted(name + "=" + value);
    return line;
}

// ffmpeg with the consumer's encoder settings.
std::string ffmpeg_command(VideoCodec codec, Cut cut, const std::string& output) {
    static const std::pair<const char*, const char*> flags[] = {
        {"f", "-f"},           {"vcodec", "-c:v"},           {"pix_fmt", "-pix_fmt"},     {"vprofile", "-profile:v"},
        {"crf", "-crf"},       {"color_primaries", "-color_primaries"}, {"color_trc", "-color_trc"},
        {"color_range", "-color_range"}, {"movflags", "-movflags"}, {"acodec", "-c:a"}, {"ab", "-b:a"},
        {"ar", "-ar"},         {"ac", "-ac"},                {"vtag", "-tag:v"},          {"qscale", "-q:v"},
        {"preset", "-preset"}, {"vb", "-b:v"}};
    std::string line = "ffmpeg -nostdin -loglevel error -y -i " + sh_quoted(first_source());
    const std::string each = std::to_string(half());
    if (cut == Cut::Dissolve) {
        const double offset = static_cast<double>(half() - kOverlap) / kRate;
        line += " -i " + sh_quoted(second_source()) + " -filter_complex " +
                sh_quoted("[0:v]trim=end_frame=" + each + ",setpts=PTS-STARTPTS[a];[1:v]trim=end_frame=" + each +
                       ",setpts=PTS-STARTPTS[b];[a][b]xfade=transition=fade:duration=1:offset=" +
                       std::to_string(offset) + "[v];[0:a]atrim=end_sample=" + std::to_string(half() * 1600) +
                       "[x];[1:a]atrim=end_sample=" + std::to_string(half() * 1600) +
                       "[y];[x][y]acrossfade=d=1[s]") +
                " -map [v] -map [s]";
    } else {
        line += " -frames:v " + std::to_string(frames());
    }
    for (const auto& [name, value] : consumer_properties(codec, cut).values) {
        for (const auto& [property, flag] : flags) {
            if (name == property) line += std::string(" ") + flag + " " + sh_quoted(value);
        }
    }
    return line + " " + sh_quoted(output);
}

struct Run {
    double wall = 0;   // s
    double cpu = 0;    // s, user + system
    double peak = 0;   // MB
    bool ok = false;
};

Run run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run result;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::vector<std::string> shell(const std::string& line) { return {"/bin/sh", "-c", line + " > /dev/null 2>&1"}; }

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

std::uint32_t video_frames(const std::string& file) {
    return static_cast<std::uint32_t>(std::atoi(
        output_of("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                  sh_quoted(file))
            .c_str()));
}

// The mean PSNR of our frames against melt's, over all planes.
double psnr(const std::string& ours, const std::string& theirs) {
    const std::string text = output_of("ffmpeg -nostdin -hide_banner -i " + sh_quoted(ours) + " -i " + sh_quoted(theirs) +
                                       " -lavfi psnr -f null - 2>&1");
    const auto at = text.rfind("average:");
    if (at == std::string::npos) return 0;
    const std::string value = text.substr(at + 8, text.find(' ', at) - at - 8);
    return value == "inf" ? 1000 : std::atof(value.c_str());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Side {
    const char* name;
    std::vector<std::string> argv;
    std::string output;
    std::vector<double> wall, cpu, peak;
    bool failed = false;
};

void compare(VideoCodec codec, Cut cut, const char* self) {
    const std::string stem = (tavik_bench::mlt_work_dir() / (std::string(cut == Cut::Plain ? "plain" : "dissolve") +
                                                          (codec == VideoCodec::H264 ? "-h264" : "-prores")))
                                 .string();
    Side sides[] = {
        {"tavik", {}, stem + "-tavik" + extension(codec)},
        {"melt", {}, stem + "-melt" + extension(codec)},
        {"ffmpeg", {}, stem + "-ffmpeg" + extension(codec)},
    };
    sides[0].argv = {self, "--render-item", codec == VideoCodec::H264 ? "h264" : "prores",
                     cut == Cut::Plain ? "plain" : "dissolve", sides[0].output};
    sides[1].argv = shell(melt_command(codec, cut, sides[1].output));
    sides[2].argv = shell(ffmpeg_command(codec, cut, sides[2].output));
    const std::uint32_t rounds = env_count("TAVIK_EXPORT_BENCH_ROUNDS", 3);
    for (std::uint32_t round = 0; round < rounds; ++round) {
        for (Side& side : sides) {
            std::filesystem::remove(side.output);
            const Run r = run(side.argv);
            const std::uint32_t written = r.ok ? video_frames(side.output) : 0;
            if (!r.ok || written != frames()) {
                std::fprintf(stderr, "%s, %s, %s: %s (%u of %u frames)\n", cut_name(cut), codec_name(codec), side.name,
                             r.ok ? "wrote too few frames" : "failed", written, frames());
                side.failed = true;
                continue;
            }
            side.wall.push_back(r.wall);
            side.cpu.push_back(r.cpu);
            side.peak.push_back(r.peak);
        }
    }
    std::printf("\n%s, %s, %u s at 1080p30, median of %u:\n", cut_name(cut), codec_name(codec), seconds(), rounds);
    for (const Side& side : sides) {
        if (side.failed) continue;
        std::printf("  %-7s wall %7.2f s   CPU %7.2f s   peak %7.0f MB\n", side.name, median(side.wall),
                    median(side.cpu), median(side.peak));
    }
    if (sides[0].failed || sides[1].failed) return;
    const double same = psnr(sides[0].output, sides[1].output);
    std::printf("  frames against melt's: PSNR %.1f dB (at least 45)\n", same);
    if (same < 45) {
        std::printf("  the frames differ from melt's: no ratio\n");
        return;
    }
    std::printf("  tavik / melt: wall %.2f (target 1.0), CPU %.2f (target 1.1), peak memory %.2f (target 1.0)\n",
                median(sides[0].wall) / median(sides[1].wall), median(sides[0].cpu) / median(sides[1].cpu),
                median(sides[0].peak) / median(sides[1].peak));
    if (!sides[2].failed) {
        std::printf("  tavik / ffmpeg: wall %.2f, CPU %.2f, peak memory %.2f\n",
                    median(sides[0].wall) / median(sides[2].wall), median(sides[0].cpu) / median(sides[2].cpu),
                    median(sides[0].peak) / median(sides[2].peak));
    }
}

void BM_loudness_pass(benchmark::State& state) {
    const auto spec = sequence(Cut::Plain);
    for (auto _ : state) {
        auto measured = tavik::mlt_engine::export_loudness::measure(tavik_bench::mlt_runtime(), spec,
                                                                   {0, spec.explicit_duration.value_or(0)}, nullptr,
                                                                   nullptr, std::nullopt);
        if (!measured) state.SkipWithError(measured.error().message().c_str());
        benchmark::DoNotOptimize(measured);
    }
}

// The programme's sound is the file's stereo track, which the mix delivers
// as 48 kHz stereo float: ffmpeg measures that same audio.
void BM_ffmpeg_ebur128(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -loglevel error -i " + sh_quoted(first_source()) +
                                " -map 0:a:0 -af aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=stereo,"
                                "ebur128=peak=true -f null - > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

BENCHMARK(BM_loudness_pass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ffmpeg_ebur128)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--render-item") == 0) {
        return render_child(std::strcmp(argv[2], "h264") == 0 ? VideoCodec::H264 : VideoCodec::ProRes,
                            std::strcmp(argv[3], "plain") == 0 ? Cut::Plain : Cut::Dissolve, argv[4]);
    }
    setenv("TAVIK_EXPORT_BENCH_SOURCES", tavik_bench::mlt_work_dir().c_str(), 1);
    first_source();
    second_source();
    const char* only = std::getenv("TAVIK_EXPORT_BENCH_ONLY");  // "plain", "dissolve", "h264" or "prores"
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::ProRes}) {
        for (const Cut cut : {Cut::Plain, Cut::Dissolve}) {
            const std::string which = std::string(cut == Cut::Plain ? "plain" : "dissolve") + " " +
                                      (codec == VideoCodec::H264 ? "h264" : "prores");
            if (only != nullptr && which.find(only) == std::string::npos) continue;
            compare(codec, cut, "/proc/self/exe");
        }
    }
    return tavik::bench::run_with_ratios(argc, argv,
                                         {{"BM_loudness_pass", "BM_ffmpeg_ebur128", "loudness pass / ffmpeg ebur128", 1.5}});
}
