#include "mlt-module/support/mlt_env.hpp"
#include "producer_rgba.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

std::vector<uint8_t> picture(int w, int h, uint8_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return p;
}

std::vector<uint8_t> single_asset(int w, int h, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out(TAVIK_RGBA_MAGIC, TAVIK_RGBA_MAGIC + 8);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<uint8_t> sequence_asset(int w, int h, uint32_t frames, uint32_t pictures,
                                    const std::vector<uint32_t>& index, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out(TAVIK_RGBA_SEQUENCE_MAGIC, TAVIK_RGBA_SEQUENCE_MAGIC + 8);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h));
    put32(out, frames);
    put32(out, pictures);
    for (uint32_t i : index) {
        put32(out, i);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = scratch_dir() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

class RgbaProducer : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_producer open(const std::string& path) { return mlt_factory_producer(profile_, "tavik.rgba", path.c_str()); }
    mlt_profile profile_ = nullptr;
};

TEST_F(RgbaProducer, SinglePictureIsServedByteExactAtEveryPosition) {
    const auto pixels = picture(5, 3, 11);
    mlt_producer producer = open(write_file("single.tavik", single_asset(5, 3, pixels)));
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer), "length"), 2147483647);
    for (int position : {0, 1, 500}) {
        const RgbaImage image = fetch_rgba(producer, position);
        ASSERT_EQ(image.width, 5);
        ASSERT_EQ(image.height, 3);
        EXPECT_EQ(image.pixels, pixels) << position;
    }
    mlt_producer_close(producer);
}

TEST_F(RgbaProducer, SequenceMapsFramesThroughTheIndexAndHoldsTheLast) {
    const auto a = picture(4, 2, 1);
    const auto b = picture(4, 2, 100);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    mlt_producer producer = open(write_file("sequence.tavik", sequence_asset(4, 2, 3, 2, {0, 1, 0}, both)));
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(fetch_rgba(producer, 0).pixels, a);
    EXPECT_EQ(fetch_rgba(producer, 1).pixels, b);
    EXPECT_EQ(fetch_rgba(producer, 2).pixels, a);
    EXPECT_EQ(fetch_rgba(producer, 90).pixels, a); // the last frame holds
    mlt_producer_close(producer);
}

TEST_F(RgbaProducer, MalformedFilesAreRefused) {
    const auto pixels = picture(4, 2, 3);
    auto longer = single_asset(4, 2, pixels);
    longer.push_back(0);
    auto shorter = single_asset(4, 2, pixels);
    shorter.pop_back();
    auto bad_magic = single_asset(4, 2, pixels);
    bad_magic[7] = 'X';
    const auto two = [&] {
        auto p = pixels;
        p.insert(p.end(), pixels.begin(), pixels.end());
        return p;
    }();
    // A header that claims 2^31 frames with a picture count to match: the
    // file cannot hold them, and nothing is allocated from the claim.
    std::vector<uint8_t> huge(TAVIK_RGBA_SEQUENCE_MAGIC, TAVIK_RGBA_SEQUENCE_MAGIC + 8);
    put32(huge, 4);
    put32(huge, 2);
    put32(huge, 0x80000000u);
    put32(huge, 0x80000000u);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"one byte more", longer},
        {"one byte less", shorter},
        {"magic", bad_magic},
        {"zero width", single_asset(0, 2, {})},
        {"too many pixels", single_asset(16384, 16384, {})},
        {"P = 0", sequence_asset(4, 2, 1, 0, {0}, {})},
        {"P > F", sequence_asset(4, 2, 1, 2, {0}, two)},
        {"F = 0", sequence_asset(4, 2, 0, 1, {}, pixels)},
        {"index = P", sequence_asset(4, 2, 2, 2, {0, 2}, two)},
        {"short index", sequence_asset(4, 2, 3, 1, {0}, {})},
        {"2^31 frames", huge},
        {"empty", {}},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_EQ(open(write_file(std::string("bad_") + what, bytes)), nullptr) << what;
    }
    EXPECT_EQ(open((scratch_dir() / "missing.tavik").string()), nullptr);
    EXPECT_EQ(mlt_factory_producer(profile_, "tavik.rgba", ""), nullptr);
}

struct Calls {
    int count = 0;
    std::string resource;
    int width = 0;
    int height = 0;
    double seconds = -1;
    int result = 0;
};

int32_t paint(void* data, const char* resource, uint8_t* rgba, int32_t width, int32_t height, double seconds) {
    auto* calls = static_cast<Calls*>(data);
    ++calls->count;
    calls->resource = resource;
    calls->width = width;
    calls->height = height;
    calls->seconds = seconds;
    for (int i = 0; i < width * height * 4; ++i) {
        rgba[i] = static_cast<uint8_t>(i);
    }
    return calls->result;
}

// The producer's own image result; MLT's frame would hide a failure behind
// its fall-back picture.
int direct_status(mlt_producer producer, int position) {
    mlt_producer_seek(producer, position);
    mlt_frame frame = nullptr;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) != 0) {
        return -1;
    }
    mlt_get_image get_image = mlt_frame_pop_get_image(frame);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int width = 0;
    int height = 0;
    const int status = get_image(frame, &image, &format, &width, &height, 0);
    mlt_frame_close(frame);
    return status;
}

TEST_F(RgbaProducer, FramesProducerAsksTheCallbackWithItsTime) {
    mlt_producer producer = mlt_factory_producer(profile_, "tavik.frames", "title:7");
    ASSERT_NE(producer, nullptr);
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    EXPECT_EQ(direct_status(producer, 3), 1); // no frame source yet

    Calls calls;
    tavik_frame_source source{paint, &calls};
    mlt_properties_set_data(p, "tavik.frame_source", &source, 0, nullptr, nullptr);
    mlt_properties_set_int(p, "tavik.width", 6);
    mlt_properties_set_int(p, "tavik.height", 2);
    const RgbaImage image = fetch_rgba(producer, 50);
    ASSERT_EQ(image.width, 6);
    EXPECT_EQ(image.pixels[13], 13);
    EXPECT_EQ(calls.resource, "title:7");
    EXPECT_DOUBLE_EQ(calls.seconds, 2.0); // 50 frames at 25 per second
    fetch_rgba(producer, 0);
    EXPECT_EQ(calls.seconds, 0.0);
    const int before = calls.count;
    mlt_properties_set_int(p, "tavik.height", 0);
    EXPECT_EQ(direct_status(producer, 3), 1);
    EXPECT_EQ(calls.count, before);
    mlt_properties_set_int(p, "tavik.height", 2);
    calls.result = 1; // the application could not draw it
    EXPECT_EQ(direct_status(producer, 3), 1);
    calls.result = 0;
    EXPECT_EQ(direct_status(producer, 3), 0);
    mlt_producer_close(producer);
}

} // namespace
} // namespace tavik::module::test
