// The GPU back end inside real MLT graphs: a clip with a chain of effects
// whose kernels are exact, composited over a base track, renders the same
// pixels on the GPU path as with TAVIK_EFFECT_GPU=0 and with the GPU
// composite switched off, both in this process and through melt. The
// compositor works in 8 bits while a plan keeps 16 bits to its end, so the
// chain keeps every intermediate picture on 8-bit codes (moves, picks,
// posterize to 6 levels) and the clip stays opaque, which the composite
// passes through unchanged.
#include "composite_gpu_gl.hpp"
#include "effect_gl_context.hpp"
#include "pixel_formats.hpp"
#include "mlt-module/support/uncounted_allocations.hpp"

#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kFrames = 12;

fs::path scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::path(testing::TempDir()) / "tavik-gl-render-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    // Registered once the path exists, so it runs before the path is gone.
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        });
        return true;
    }();
    (void)cleaned;
    return dir;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The clip (8-bit RGB, no alpha) and the graph: four exact effects on the
// clip, the clip composited at identity over a grey base track.
fs::path graph() {
    static const fs::path xml = [] {
        const fs::path clip = scratch() / "clip.mov";
        const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 ":rate=25 -frames:v " + std::to_string(kFrames) +
                                 " -c:v png -pix_fmt rgb24 '" + clip.string() + "'";
        EXPECT_EQ(run(make), 0) << make;
        const fs::path path = scratch() / "graph.mlt";
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<mlt>\n"
            << "<profile width=\"" << kWidth << "\" height=\"" << kHeight
            << "\" frame_rate_num=\"25\" frame_rate_den=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
               "display_aspect_num=\"16\" display_aspect_den=\"9\" progressive=\"1\" colorspace=\"709\"/>\n"
            << "<producer id=\"base\" in=\"0\" out=\"" << kFrames - 1
            << "\"><property name=\"mlt_service\">color</property><property name=\"resource\">#ff404040</property>"
               "</producer>\n"
            << "<producer id=\"clip\" in=\"0\" out=\"" << kFrames - 1
            << "\"><property name=\"mlt_service\">avformat</property><property name=\"resource\">" << clip.string()
            << "</property>\n"
            << "<filter><property name=\"mlt_service\">tavik.mirror</property><property name=\"angle\">90"
               "</property></filter>\n"
            << "<filter><property name=\"mlt_service\">tavik.mosaic</property><property "
               "name=\"horizontal_blocks\">12</property><property name=\"vertical_blocks\">7</property>"
               "<property name=\"sharp_colors\">1</property></filter>\n"
            << "<filter><property name=\"mlt_service\">tavik.posterize</property><property name=\"levels\">6"
               "</property></filter>\n"
            << "<filter><property name=\"mlt_service\">tavik.gaussian_blur</property><property name=\"sigma\">1.7"
               "</property></filter>\n"
            << "</producer>\n"
            << "<tractor id=\"top\" in=\"0\" out=\"" << kFrames - 1 << "\"><multitrack>"
            << "<track producer=\"base\"/><track producer=\"clip\"/></multitrack>\n"
            << "<transition><property name=\"mlt_service\">tavik.transition</property>"
               "<property name=\"a_track\">0</property><property name=\"b_track\">1</property>"
               "<property name=\"kind\">100</property>"
               "<property name=\"source_width\">"
            << kWidth << "</property><property name=\"source_height\">" << kHeight
            << "</property><property name=\"scale_x\">1</property><property name=\"scale_y\">1</property>"
               "<property name=\"anchor_x\">0.5</property><property name=\"anchor_y\">0.5</property>"
               "<property name=\"crop_width\">1</property><property name=\"crop_height\">1</property>"
               "<property name=\"opacity\">1</property></transition>\n"
            << "</tractor>\n</mlt>\n";
        return path;
    }();
    return xml;
}

struct Render {
    std::vector<std::vector<uint8_t>> frames;
};

// Renders every frame in this process as 8-bit RGBA.
Render render_here(const fs::path& xml) {
    static mlt_repository repository = tavik::module::test::allocations_not_counted(
        [] { return mlt_factory_init(std::getenv("MLT_REPOSITORY")); });
    EXPECT_NE(repository, nullptr);
    Render result;
    mlt_profile profile = mlt_profile_init(nullptr);
    // MLT's loader gives each producer normalising filters it never
    // closes: what building the graph allocates is not counted; what its
    // frames allocate is.
    mlt_producer producer = tavik::module::test::allocations_not_counted(
        [&] { return mlt_factory_producer(profile, "xml", xml.c_str()); });
    EXPECT_NE(producer, nullptr);
    if (producer == nullptr) {
        mlt_profile_close(profile);
        return result;
    }
    for (int i = 0; i < kFrames; ++i) {
        mlt_producer_seek(producer, i);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
        if (frame == nullptr) {
            ADD_FAILURE() << "frame " << i;
            break;
        }
        auto format = static_cast<mlt_image_format>(tavik::module::kFormatRgba);
        const size_t bytes = size_t{kWidth} * kHeight * 4;
        int width = kWidth;
        int height = kHeight;
        uint8_t* image = nullptr;
        if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) == 0 && image != nullptr &&
            width == kWidth && height == kHeight && format == tavik::module::kFormatRgba) {
            result.frames.emplace_back(image, image + bytes);
        } else {
            ADD_FAILURE() << "image of frame " << i;
        }
        mlt_frame_close(frame);
    }
    mlt_producer_close(producer);
    mlt_profile_close(profile);
    return result;
}

// Where two renders first differ, in channel codes.
std::string first_difference(const Render& a, const Render& b) {
    for (size_t f = 0; f < std::min(a.frames.size(), b.frames.size()); ++f) {
        for (size_t k = 0; k < std::min(a.frames[f].size(), b.frames[f].size()); ++k) {
            if (a.frames[f][k] != b.frames[f][k]) {
                return "frame " + std::to_string(f) + " pixel " + std::to_string(k / 4) + " channel " +
                       std::to_string(k % 4) + ": " + std::to_string(a.frames[f][k]) + " vs " +
                       std::to_string(b.frames[f][k]);
            }
        }
    }
    return "no difference in the frames both have";
}

size_t gpu_lines(const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find("(gpu)"); at != std::string::npos; at = log.find("(gpu)", at + 1)) {
        ++count;
    }
    return count;
}

// How many dispatches the GPU frames of a diagnostics log made in all.
long dispatches(const std::string& log) {
    long total = 0;
    for (size_t at = log.find("dispatches="); at != std::string::npos; at = log.find("dispatches=", at + 1)) {
        total += std::strtol(log.c_str() + at + 11, nullptr, 10);
    }
    return total;
}

// With the back end's kernels compiled first, so that no frame arrives
// while they compile, the GPU path takes every frame: the composite, and
// the effect plan of the clip unless TAVIK_EFFECT_GPU is "0".
TEST(RenderPathGl, GpuPlansAndCompositeRenderTheCpuPixels) {
    const fs::path xml = graph();
    // The compositor's timing lines say which path each batch took; the
    // frames' diagnostics lines (the context reads the switch when the
    // module registers it) count their dispatches.
    const fs::path timing = scratch() / "in_process.timing";
    setenv("TAVIK_COMPOSITE_TIMING", timing.c_str(), 1);
    setenv("TAVIK_EFFECT_GPU_DIAG", "1", 1);
    static mlt_repository repository = tavik::module::test::allocations_not_counted(
        [] { return mlt_factory_init(std::getenv("MLT_REPOSITORY")); });
    ASSERT_NE(repository, nullptr);
    tavik_gl_effect_context* handle = tavik_gl_effect_context_acquire();
    ASSERT_NE(handle, nullptr);
    tavik::prewarm_gl_composite(handle, true);
    tavik_gl_effect_context_release(handle);
    ASSERT_EQ(tavik_gl_available(), 1);

    const auto observed = [&](Render& out, long& dispatched) {
        const size_t before = gpu_lines(read_text(timing));
        testing::internal::CaptureStderr();
        out = render_here(xml);
        dispatched = dispatches(testing::internal::GetCapturedStderr());
        return gpu_lines(read_text(timing)) - before;
    };
    Render gpu;
    Render plain;
    Render cpu;
    long gpu_dispatches = 0;
    long plain_dispatches = 0;
    long cpu_dispatches = 0;
    unsetenv("TAVIK_EFFECT_GPU");
    EXPECT_EQ(observed(gpu, gpu_dispatches), static_cast<size_t>(kFrames));
    setenv("TAVIK_EFFECT_GPU", "0", 1);
    EXPECT_EQ(observed(plain, plain_dispatches), static_cast<size_t>(kFrames));
    // Both switched off: the filters and the composite on the CPU.
    ASSERT_EQ(tavik_gl_set_disabled(1), 0);
    EXPECT_EQ(observed(cpu, cpu_dispatches), 0u);
    tavik_gl_set_disabled(0);
    unsetenv("TAVIK_EFFECT_GPU");

    ASSERT_EQ(cpu.frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(gpu.frames, cpu.frames) << first_difference(gpu, cpu);
    EXPECT_EQ(plain.frames, cpu.frames) << first_difference(plain, cpu);
    // The plans' kernels ran on the GPU: many more dispatches per frame
    // than the composite alone needs.
    EXPECT_GT(plain_dispatches, 0);
    EXPECT_GE(gpu_dispatches, plain_dispatches + 4 * kFrames);
    EXPECT_EQ(cpu_dispatches, 0);
    // The chain changed the clip: the frames are not all alike.
    EXPECT_NE(cpu.frames.front(), cpu.frames.back());
}

std::string framemd5(const fs::path& xml, const std::string& environment, const std::string& name) {
    const fs::path out = scratch() / (name + ".framemd5");
    const fs::path timing = scratch() / (name + ".timing");
    fs::remove(timing);
    // The peers' environment (the sanitizer runtime for our instrumented
    // module) composites on the CPU; this comparison wants the GPU back unless
    // the case switches it off again.
    const std::string command = "env LIBGL_ALWAYS_SOFTWARE=1 TAVIK_COMPOSITE_TIMING='" + timing.string() + "' " +
                                std::string(TAVIK_PEER_ENV) + "TAVIK_COMPOSITE_GPU=1 " + environment + " melt -silent '" + xml.string() + "' -consumer avformat:'" +
                                out.string() + "' f=framemd5 vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 " +
                                "2>/dev/null";
    EXPECT_EQ(run(command), 0) << command;
    std::istringstream lines(read_text(out));
    std::string hashes;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            hashes += line + "\n";
        }
    }
    std::printf("[ render ] melt %-28s %zu GPU composites for %d frames\n", name.c_str(),
                gpu_lines(read_text(timing)), kFrames);
    return hashes;
}

// melt renders the same frames whatever the switches say. A frame that
// arrives while the kernels still compile runs on the CPU, so how many
// frames the GPU took depends on the machine; the hashes may not.
TEST(RenderPathGl, MeltFramesAreTheSameWithAndWithoutTheGpu) {
    const fs::path xml = graph();
    const std::string gpu = framemd5(xml, "", "gpu");
    const std::string effects_off = framemd5(xml, "TAVIK_EFFECT_GPU=0", "effects_off");
    const std::string all_off = framemd5(xml, "TAVIK_EFFECT_GPU=0 TAVIK_COMPOSITE_GPU=0", "all_off");
    ASSERT_FALSE(all_off.empty());
    EXPECT_EQ(std::count(all_off.begin(), all_off.end(), '\n'), kFrames);
    EXPECT_EQ(gpu, all_off);
    EXPECT_EQ(effects_off, all_off);
}

} // namespace
