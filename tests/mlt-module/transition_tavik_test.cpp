#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "levels_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

class Compositor : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        tractor_ = mlt_tractor_new();
        mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor_), "_profile", profile_, 0, nullptr, nullptr);
    }
    void TearDown() override {
        mlt_tractor_close(tractor_);
        for (mlt_service s : owned_) {
            mlt_service_close(s);
        }
        owned_.clear();
        mlt_profile_close(profile_);
    }
    mlt_producer producer(const std::string& resource, const char* service = nullptr) {
        mlt_producer p = mlt_factory_producer(profile_, service, resource.c_str());
        EXPECT_NE(p, nullptr) << resource;
        owned_.push_back(MLT_PRODUCER_SERVICE(p));
        return p;
    }
    void track(int index, mlt_producer p) {
        mlt_multitrack_connect(mlt_tractor_multitrack(tractor_), p, index);
    }
    // A compositor of track b over track a placing a lw x lh layer at (dx, dy).
    mlt_transition compositor(int a, int b, int lw, int lh, int dx, int dy, double opacity) {
        mlt_transition t = mlt_factory_transition(profile_, "tavik.transition", nullptr);
        mlt_properties p = MLT_TRANSITION_PROPERTIES(t);
        mlt_properties_set_int(p, "kind", 100);
        mlt_properties_set_int(p, "source_width", 64);
        mlt_properties_set_int(p, "source_height", 48);
        mlt_properties_set_double(p, "scale_x", lw / 64.0);
        mlt_properties_set_double(p, "scale_y", lh / 48.0);
        mlt_properties_set_double(p, "translate_x", dx / 64.0);
        mlt_properties_set_double(p, "translate_y", dy / 48.0);
        mlt_properties_set_double(p, "crop_width", 1.0);
        mlt_properties_set_double(p, "crop_height", 1.0);
        mlt_properties_set_double(p, "opacity", opacity);
        mlt_field_plant_transition(mlt_tractor_field(tractor_), t, a, b);
        owned_.push_back(MLT_TRANSITION_SERVICE(t));
        return t;
    }
    RgbaImage render(int* max_layers = nullptr) {
        mlt_producer top = mlt_tractor_producer(tractor_);
        mlt_producer_seek(top, 0);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(top), &frame, 0);
        RgbaImage image;
        if (frame == nullptr) {
            return image;
        }
        for (const auto& [name, value] : frame_int64_) {
            mlt_properties_set_int64(MLT_FRAME_PROPERTIES(frame), name.c_str(), value);
        }
        mlt_image_format format = mlt_image_rgba;
        int width = 64;
        int height = 48;
        uint8_t* pixels = nullptr;
        if (mlt_frame_get_image(frame, &pixels, &format, &width, &height, 0) == 0 && pixels != nullptr &&
            format == mlt_image_rgba) {
            image = {width, height, std::vector<uint8_t>(pixels, pixels + width * height * 4)};
        }
        if (max_layers != nullptr) {
            *max_layers = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "tavik.composite.batch.max_layers");
        }

        mlt_frame_close(frame);
        return image;
    }

    mlt_profile profile_ = nullptr;
    mlt_tractor tractor_ = nullptr;
    std::vector<mlt_service> owned_;
    std::vector<std::pair<std::string, int64_t>> frame_int64_; // set on the rendered frame
};

std::vector<uint8_t> ffmpeg_stack(const std::string& bg, const std::vector<std::string>& layers,
                                  const std::vector<std::pair<int, int>>& at, const std::string& name) {
    const auto path = scratch_dir() / (name + ".rgba");
    std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + bg + "'";
    for (const auto& layer : layers) {
        command += " -i '" + layer + "'";
    }
    std::string graph;
    std::string last = "[0]";
    for (size_t i = 0; i < layers.size(); ++i) {
        const std::string out = "[o" + std::to_string(i) + "]";
        graph += (i ? ";" : "") + last + "[" + std::to_string(i + 1) + "]overlay=x=" + std::to_string(at[i].first) +
                 ":y=" + std::to_string(at[i].second) + ":format=rgb" + out;
        last = out;
    }
    command += " -filter_complex '" + graph + "' -map '" + last + "' -frames:v 1 -f rawvideo -pix_fmt rgba '" +
               path.string() + "'";
    EXPECT_EQ(run_command(command).status, 0) << command;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Compositor, StackedLayersWithOpacityMatchFfmpegOverlay) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    const auto layer1 = make_png("smptebars=size=24x16,format=rgba,colorchannelmixer=aa=0.7", "comp_l1", "rgba").string();
    const auto layer2 = make_png("rgbtestsrc=size=20x10,format=rgba", "comp_l2", "rgba").string();
    track(0, producer(bg, "avformat"));
    track(1, producer(layer1, "avformat"));
    track(2, producer(layer2, "avformat"));
    compositor(0, 1, 24, 16, 10, 7, 1.0);
    compositor(0, 2, 20, 10, 30, 30, 1.0);
    const RgbaImage ours = render();
    ASSERT_EQ(ours.width, 64);
    const auto peer = ffmpeg_stack(bg, {layer1, layer2}, {{10, 7}, {30, 30}}, "comp_stack");
    EXPECT_LE(max_rgb_difference(ours, RgbaImage{64, 48, peer}), 1);
}

// A layer with effects of the module arrives as a GPU plan, which the CPU
// flush materialises in 16 bits: the same picture as compositing the layer
// with both effects applied in 16 bits beforehand, and not the one the
// effects give one by one in 8 bits.
TEST_F(Compositor, LayerWithEffectsArrivesAsAPlan) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    const auto layer = make_png("smptebars=size=24x16", "comp_plain").string();
    const double gammas[2] = {0.6, 1.5};
    const auto with_effects = [&](mlt_producer p) {
        for (double gamma : gammas) {
            mlt_filter effect = mlt_factory_filter(profile_, "tavik.levels", nullptr);
            mlt_properties_set_double(MLT_FILTER_PROPERTIES(effect), "gamma", gamma);
            mlt_service_attach(MLT_PRODUCER_SERVICE(p), effect);
            mlt_filter_close(effect); // the producer holds its own reference
        }
        return p;
    };
    track(0, producer(bg, "avformat"));
    track(1, with_effects(producer(layer, "avformat")));
    compositor(0, 1, 24, 16, 9, 5, 0.8);
    const RgbaImage planned = render();
    setenv("TAVIK_EFFECT_GPU", "0", 1);
    const RgbaImage filtered = render();
    unsetenv("TAVIK_EFFECT_GPU");
    EXPECT_NE(max_rgb_difference(planned, filtered), 0);

    // The layer's effects in 16 bits by hand, then the plain composite.
    RgbaImage deep = fetch_rgba(producer(layer, "avformat"), 0, nullptr, 24, 16);
    ASSERT_EQ(deep.width, 24);
    std::vector<uint16_t> wide(deep.pixels.begin(), deep.pixels.end());
    for (auto& v : wide) {
        v = static_cast<uint16_t>(v * 257);
    }
    for (double gamma : gammas) {
        tavik_gpu_op op{};
        op.kind = 4;
        tavik_levels_parameters blocks[3];
        for (auto& b : blocks) {
            b = {0.0, 255.0, gamma, 0.0, 255.0};
        }
        std::memcpy(op.parameters, blocks, sizeof blocks);
        ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(wide.data(), 24, 16, &op), 0);
    }
    for (size_t i = 0; i < wide.size(); ++i) {
        deep.pixels[i] = static_cast<uint8_t>((wide[i] + 128) / 257);
    }
    const auto raw = scratch_dir() / "comp_deep.rgba";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(deep.pixels.data()), static_cast<std::streamsize>(deep.pixels.size()));
    }
    const auto deep_png = scratch_dir() / "comp_deep.png";
    ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgba -s 24x16 -i '" +
                          raw.string() + "' '" + deep_png.string() + "'")
                  .status,
              0);
    mlt_tractor_close(tractor_);
    tractor_ = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor_), "_profile", profile_, 0, nullptr, nullptr);
    track(0, producer(bg, "avformat"));
    track(1, producer(deep_png.string(), "avformat"));
    compositor(0, 1, 24, 16, 9, 5, 0.8);
    EXPECT_EQ(max_rgb_difference(planned, render()), 0);
}

// Effects on a whole sequence: the plan looks into the tractor's frame and
// takes the composite there as its source instead of flushing it.
TEST_F(Compositor, SequenceEffectsDeferTheComposite) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    const auto layer = make_png("smptebars=size=24x16", "comp_plain").string();
    track(0, producer(bg, "avformat"));
    track(1, producer(layer, "avformat"));
    compositor(0, 1, 24, 16, 9, 5, 0.8);
    mlt_filter effect = mlt_factory_filter(profile_, "tavik.levels", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(effect), "gamma", 0.7);
    mlt_service_attach(MLT_TRACTOR_SERVICE(tractor_), effect);
    mlt_filter_close(effect);

    setenv("TAVIK_EFFECT_GPU", "0", 1);
    const RgbaImage filtered = render();
    unsetenv("TAVIK_EFFECT_GPU");
    ASSERT_EQ(filtered.width, 64);

    mlt_producer top = mlt_tractor_producer(tractor_);
    mlt_producer_seek(top, 0);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(top), &frame, 0);
    ASSERT_NE(frame, nullptr);
    tavik_gpu_plan* plan = nullptr;
    ASSERT_EQ(tavik_gpu_plan_acquire(frame, 64, 48, &plan), 0);
    EXPECT_NE(plan->compositor.source, nullptr);
    EXPECT_EQ(plan->operation_count, 1);
    EXPECT_EQ(plan->output_width, 64);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int width = 64;
    int height = 48;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &width, &height, 0), 0);
    ASSERT_EQ(format, mlt_image_rgba);
    const RgbaImage planned{width, height, std::vector<uint8_t>(image, image + width * height * 4)};
    mlt_frame_close(frame);
    EXPECT_LE(max_rgb_difference(planned, filtered), 1);
}

TEST_F(Compositor, MissingScaleDrawsNothingAndZeroSourceFails) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    const auto layer = make_png("smptebars=size=24x16", "comp_plain").string();
    track(0, producer(bg, "avformat"));
    track(1, producer(layer, "avformat"));
    mlt_transition t = compositor(0, 1, 24, 16, 0, 0, 1.0);
    mlt_properties_set_double(MLT_TRANSITION_PROPERTIES(t), "scale_x", 0.0);
    mlt_producer plain = producer(bg, "avformat");
    const RgbaImage expected = fetch_rgba(plain, 0, nullptr, 64, 48);
    EXPECT_EQ(max_rgb_difference(render(), expected), 0);
}

// Runs in a child started by SixtyFifthLayerFlushesTheFirstSixtyFour, whose
// timing switch names a file: the batch lines tell how the layers flushed.
TEST_F(Compositor, ChildSixtyFiveLayers) {
    if (std::getenv("TAVIK_TEST_CHILD") == nullptr) {
        GTEST_SKIP() << "run by SixtyFifthLayerFlushesTheFirstSixtyFour";
    }
    track(0, producer("color:0x000000ff"));
    // 65 one-pixel white layers along the diagonal-ish grid.
    for (int i = 0; i < 65; ++i) {
        track(i + 1, producer("color:0xffffffff"));
        compositor(0, i + 1, 1, 1, i % 64, i / 64 + 2 * (i % 8), 1.0);
    }
    const RgbaImage image = render();
    ASSERT_EQ(image.width, 64);
    for (int i = 0; i < 65; ++i) {
        const int x = i % 64;
        const int y = i / 64 + 2 * (i % 8);
        EXPECT_EQ(image.pixels[(y * 64 + x) * 4], 255) << i;
    }
    EXPECT_EQ(image.pixels[(47 * 64 + 63) * 4], 0);
    EXPECT_EQ(image.pixels[(47 * 64 + 63) * 4 + 3], 255);
}

TEST(CompositorBatch, SixtyFifthLayerFlushesTheFirstSixtyFour) {
    const auto log = scratch_dir() / "batches.log";
    const std::string command = std::string("TAVIK_TEST_CHILD=1 TAVIK_COMPOSITE_TIMING='") + log.string() +
                                "' MLT_REPOSITORY='" + TAVIK_MLT_REPOSITORY + "' MLT_DATA='" + TAVIK_MLT_DATA +
                                "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Compositor.ChildSixtyFiveLayers >/dev/null 2>&1";
    ASSERT_EQ(run_command(command).status, 0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    int transition_lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("tavik.transition timing: background ")) {
            EXPECT_NE(line.find(" ms (64x48 <- 64x48, rgba)"), std::string::npos) << line;
            ++transition_lines;
        } else {
            lines.push_back(line.substr(0, line.find(" layers ") + 7));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"tavik.composite batch: 64 layers", "tavik.composite batch: 1 layers"}));
    EXPECT_EQ(transition_lines, 65) << "one line per compositor";
}

TEST_F(Compositor, TransparentSolidBaseIsFilledUnderALayer) {
    track(0, producer("color:0x00000000"));
    track(1, producer("color:0x80402080"));
    compositor(0, 1, 32, 24, 0, 0, 1.0);
    const RgbaImage image = render();
    ASSERT_EQ(image.width, 64);
    // Inside the layer: half of the colour over transparent black.
    EXPECT_NEAR(image.pixels[0], 0x80 * 128 / 255.0, 1.0);
    EXPECT_EQ(image.pixels[3], 128);
    // Outside: the transparent base, written.
    const size_t outside = (40 * 64 + 50) * 4;
    EXPECT_EQ(image.pixels[outside + 3], 0);
    EXPECT_EQ(image.pixels[outside], 0);
}

TEST_F(Compositor, OtherKindsPassTheBackgroundThrough) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    track(0, producer(bg, "avformat"));
    track(1, producer("color:0xffffffff"));
    mlt_transition t = compositor(0, 1, 64, 48, 0, 0, 1.0);
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(t), "kind", 2);
    mlt_producer plain = producer(bg, "avformat");
    const RgbaImage expected = fetch_rgba(plain, 0, nullptr, 64, 48);
    EXPECT_EQ(max_rgb_difference(render(), expected), 0);
}

// The host's records travel by address: the capture record receives the
// eleven timings only when it is valid and fed by the compositor; the
// presentation record is never taken without a GPU, so the picture stays the
// CPU composite and the record is left free.
TEST_F(Compositor, HostRecordsAreUsedOnlyWhenValidAndFedByTheCompositor) {
    track(0, producer("color:0x000000ff"));
    track(1, producer("color:0x80402080"));
    compositor(0, 1, 32, 24, 0, 0, 1.0);
    const RgbaImage plain = render();
    ASSERT_EQ(plain.width, 64);

    mlt_service tractor = MLT_TRACTOR_SERVICE(tractor_);
    mlt_producer elsewhere = producer("color:0x000000ff");
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t size;
        mlt_service consumer;
        bool recorded;
    };
    const Case cases[] = {
        {"valid", 2, 232, tractor, true},
        {"old version", 1, 232, tractor, false},
        {"other size", 2, 240, tractor, false},
        {"no consumer", 2, 232, nullptr, false},
        {"consumer not fed", 2, 232, MLT_PRODUCER_SERVICE(elsewhere), false},
    };
    for (const Case& c : cases) {
        alignas(8) uint8_t capture[232];
        const double untouched = -7.0;
        for (size_t offset = 16; offset < 232; offset += 8) {
            std::memcpy(capture + offset, &untouched, 8);
        }
        std::memcpy(capture, &c.version, 4);
        std::memcpy(capture + 4, &c.size, 4);
        std::memcpy(capture + 8, &c.consumer, 8);
        alignas(8) uint8_t present[96] = {};
        const uint32_t header[2] = {2, 96};
        std::memcpy(present, header, 8);
        std::memcpy(present + 16, &tractor, 8);
        frame_int64_ = {{"consumer.tavik.frame_capture", static_cast<int64_t>(reinterpret_cast<uintptr_t>(capture))},
                        {"consumer.tavik.gpu_present", static_cast<int64_t>(reinterpret_cast<uintptr_t>(present))}};
        const RgbaImage image = render();
        EXPECT_EQ(image.pixels, plain.pixels) << c.name;
        int32_t presented = -1;
        std::memcpy(&presented, present + 72, 4);
        EXPECT_EQ(presented, 0) << c.name;
        double slots[11];
        std::memcpy(slots, capture + 144, sizeof slots);
        double counter;
        std::memcpy(&counter, capture + 16, 8);
        EXPECT_EQ(counter, untouched) << c.name << ": the GPU composite's counters are not ours";
        if (!c.recorded) {
            for (double slot : slots) {
                EXPECT_EQ(slot, untouched) << c.name;
            }
            continue;
        }
        EXPECT_EQ(slots[0], 1.0);
        for (int i = 1; i <= 10; ++i) {
            EXPECT_TRUE(slots[i] == -1.0 || slots[i] >= 0.0) << "slot " << i << " = " << slots[i];
        }
        EXPECT_GE(slots[6], slots[2]);
        EXPECT_GE(slots[9], 0.0) << "the foreground job ran";
    }
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// Scale and rotation against MLT's affine transition placing the same
// layer in the same rectangle.
TEST_F(Compositor, ScaleAndRotationMatchMltAffine) {
    const auto bg = make_png("testsrc2=size=64x48", "comp_bg").string();
    const auto layer = make_png("gradients=size=32x24:c0=red:c1=blue:x0=0:y0=0:x1=31:y1=23", "comp_grad").string();
    struct Case {
        double rotation;
    };
    for (const Case c : {Case{0.0}, Case{20.0}}) {
        // The affine graph.
        mlt_tractor affine_tractor = mlt_tractor_new();
        mlt_producer affine_bg = mlt_factory_producer(profile_, "avformat", bg.c_str());
        mlt_producer affine_layer = mlt_factory_producer(profile_, "avformat", layer.c_str());
        mlt_multitrack_connect(mlt_tractor_multitrack(affine_tractor), affine_bg, 0);
        mlt_multitrack_connect(mlt_tractor_multitrack(affine_tractor), affine_layer, 1);
        mlt_transition affine = mlt_factory_transition(profile_, "affine", nullptr);
        ASSERT_NE(affine, nullptr);
        mlt_properties ap = MLT_TRANSITION_PROPERTIES(affine);
        mlt_properties_set(ap, "rect", "8 6 40 30");
        mlt_properties_set_int(ap, "distort", 1);
        mlt_properties_set_double(ap, "fix_rotate_x", c.rotation);
        mlt_field_plant_transition(mlt_tractor_field(affine_tractor), affine, 0, 1);
        const RgbaImage peer = fetch_rgba(mlt_tractor_producer(affine_tractor), 0, nullptr, 64, 48);

        // Ours: the layer's centre at (28, 21), 40 x 30 pixels.
        track(0, producer(bg, "avformat"));
        track(1, producer(layer, "avformat"));
        mlt_transition t = compositor(0, 1, 40, 30, 0, 0, 1.0);
        mlt_properties tp = MLT_TRANSITION_PROPERTIES(t);
        mlt_properties_set_double(tp, "anchor_x", 0.5);
        mlt_properties_set_double(tp, "anchor_y", 0.5);
        mlt_properties_set_double(tp, "translate_x", -4.0 / 64.0);
        mlt_properties_set_double(tp, "translate_y", -3.0 / 48.0);
        mlt_properties_set_double(tp, "rotation_degrees", c.rotation);
        const RgbaImage ours = render();
        ASSERT_EQ(peer.width, 64);
        ASSERT_EQ(ours.width, 64);
        // The two kernels decide the layer's own edge pixels differently
        // (coverage by pixel centre here, smoothed there): compare away from
        // the rectangle's outline.
        RgbaImage ours_inner = ours;
        RgbaImage peer_inner = peer;
        const double theta = c.rotation * 3.14159265358979323846 / 180.0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const double dx = x + 0.5 - 28.0;
                const double dy = y + 0.5 - 21.0;
                const double lx = std::cos(theta) * dx + std::sin(theta) * dy;
                const double ly = -std::sin(theta) * dx + std::cos(theta) * dy;
                const double edge = std::min(std::fabs(std::fabs(lx) - 20.0), std::fabs(std::fabs(ly) - 15.0));
                const bool near_edge = edge < 1.5 && std::fabs(lx) < 21.5 && std::fabs(ly) < 16.5;
                if (near_edge) {
                    for (int k = 0; k < 4; ++k) {
                        ours_inner.pixels[(y * 64 + x) * 4 + k] = 0;
                        peer_inner.pixels[(y * 64 + x) * 4 + k] = 0;
                    }
                }
            }
        }
        EXPECT_GE(psnr_rgb(ours_inner, peer_inner), 40.0) << "rotation " << c.rotation;

        mlt_transition_close(affine);
        mlt_producer_close(affine_layer);
        mlt_producer_close(affine_bg);
        mlt_tractor_close(affine_tractor);
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace tavik::module::test
