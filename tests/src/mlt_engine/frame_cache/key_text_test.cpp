// The key text written by the key's own writer is byte for byte the
// descriptor's canonical compact JSON of the generic writer, and fails where
// that one fails, with the same message.

#include "mlt_engine/frame_cache/key_text.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/descriptor/frame_descriptor.hpp"
#include "types/mask.hpp"
#include "types/video_effect.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
namespace {

namespace d = preview::descriptor;

struct Collect final : json::ByteSink {
    std::string bytes;
    std::size_t writes = 0;
    void write(std::string_view b) override {
        bytes.append(b);
        ++writes;
    }
};

utils::Uuid id(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

d::MediaLayerSpec media_layer(int n) {
    d::MediaLayerSpec m;
    m.clip_id = id(n);
    m.media_ref = id(1000 + n);
    m.source_time = types::Time{n * 1001, 30000};
    m.opacity_q = static_cast<std::uint16_t>(n * 37);
    m.spatial.rotation_mdeg = -n * 1500;
    m.spatial.translate_x_uv_q = std::numeric_limits<std::int32_t>::min();
    m.z_order = static_cast<std::uint32_t>(n);
    return m;
}

d::TextLayerSpec text_layer(int n, std::string content) {
    d::TextLayerSpec t;
    t.clip_id = id(n);
    t.content = std::move(content);
    t.font_family = "Noto Sans";
    t.font_size_px = 64;
    t.font_color_rgba = {{255, 0, 128, 255}};
    t.letter_spacing_mpx = -250;
    t.z_order = static_cast<std::uint32_t>(n);
    return t;
}

// Every layer kind, each optional both present and absent, nested values
// that only the codecs of other records know (effects, masks, caption
// runs), escapes, multi-byte text and the extremes of the integer types.
std::vector<std::pair<std::string, d::FrameDescriptor>> descriptors() {
    std::vector<std::pair<std::string, d::FrameDescriptor>> out;
    out.emplace_back("empty", d::FrameDescriptor{});

    d::FrameDescriptor full;
    full.sequence_id = id(1);
    full.time_ticks = std::numeric_limits<std::int64_t>::min();
    full.edit_version = std::numeric_limits<std::uint64_t>::max();
    full.canvas = {3840, 2160, 60000, 1001};
    full.quality_hint = d::QualityHint::Final;
    full.content_hash = 99;
    auto media = media_layer(2);
    media.effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
    media.masks.push_back(types::Mask{});
    media.color_ops_render = true;
    media.freeze_frame = types::Time{1, 3};
    media.transition_mask = d::TransitionMaskWire{7, 2500};
    media.blend_mode = types::clip::BlendMode::Screen;
    full.layers.emplace_back(media);
    full.layers.emplace_back(media_layer(3));
    auto text = text_layer(4, "tab\there \"quoted\" back\\slash \x01 caf\xC3\xA9 \xF0\x9F\x8E\xAC");
    text.bold = true;
    text.font_weight = 700;
    text.text_align = d::TextAlignWire::Right;
    text.stroke = d::TextStrokeWire{{{0, 0, 0, 255}}, 1500, d::StrokePositionWire::Outer};
    text.shadow = d::TextShadowWire{{{0, 0, 0, 128}}, -2000, 3000, 500};
    text.background = d::TextBackgroundWire{{{10, 20, 30, 40}}, 800};
    text.box_width_mpx = 1'000'000;
    text.box_height_mpx = 0;
    full.layers.emplace_back(text);
    full.layers.emplace_back(text_layer(5, ""));
    full.layers.emplace_back(d::ColorMatteLayer{id(6), {{1, 2, 3, 4}}});
    d::AdjustmentLayer adjustment;
    adjustment.clip_id = id(7);
    adjustment.effects.push_back(*types::VideoEffect::new_default("Glow"));
    full.layers.emplace_back(adjustment);
    d::NestedLayer nested;
    nested.clip_id = id(8);
    nested.nested = d::NestedRef{id(9), 12, types::Time{-5, 7}};
    full.layers.emplace_back(nested);
    d::CaptionEntry plain;
    plain.cue_id = id(10);
    plain.text = "line one\nline two";
    full.captions.push_back(plain);
    d::CaptionEntry styled = plain;
    styled.cue_id = id(11);
    types::caption::CaptionTextRun run;
    run.length_utf16 = 4;
    run.font_family = "Inter";
    run.font_size = 31.5f;
    styled.text_runs.push_back(run);
    styled.wrap_style = types::clip::CaptionWrapStyle::Smart;
    styled.wrap_width_percent = 62.5;
    styled.style.style_id = id(12);
    full.captions.push_back(styled);
    out.emplace_back("every kind", full);

    // Longer than the writer's block: the text reaches the sink in pieces.
    d::FrameDescriptor long_text;
    long_text.layers.emplace_back(text_layer(1, std::string(70'000, 'x') + "\xC3\xA9"));
    long_text.layers.emplace_back(text_layer(2, std::string(70'000, '"')));
    for (int i = 0; i < 300; ++i) long_text.layers.emplace_back(media_layer(10 + i));
    out.emplace_back("over one block", long_text);
    return out;
}

// The generic writer's compact text with the key text's exponent spelling
// ("1e16" for "1e+16"); a "+" inside a string stays.
json::Result<std::string> expected_key_text(const d::FrameDescriptorKeyForm& form) {
    auto text = json::to_text(form);
    if (!text) return text;
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '+' && i > 0 && ((*text)[i - 1] == 'e' || (*text)[i - 1] == 'E')) {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Each descriptor is written twice: the second time the layers that did not
// change are written from the text kept of the first.
TEST(DescriptorKeyText, StreamedBytesAreTheCanonicalJson) {
    const std::string prefix("key\0prefix", 10);
    auto cases = descriptors();
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, descriptor] : cases) {
            const auto expected = expected_key_text(d::FrameDescriptorKeyForm{descriptor});
            ASSERT_TRUE(expected) << name;
            Collect sink;
            ASSERT_TRUE(write_descriptor_key_text(sink, prefix, descriptor)) << name;
            ASSERT_EQ(sink.bytes.substr(0, prefix.size()), prefix) << name;
            // Compared in full, and first by where they first differ, for a readable failure.
            const std::string streamed = sink.bytes.substr(prefix.size());
            const auto parted = std::mismatch(streamed.begin(), streamed.end(), expected->begin(), expected->end());
            EXPECT_EQ(parted.first - streamed.begin(), static_cast<std::ptrdiff_t>(streamed.size()))
                << name << ": differs after " << std::string(streamed.begin(), parted.first).substr(0, 200);
            EXPECT_EQ(streamed, *expected) << name;
            if (streamed.size() + prefix.size() <= 64 * 1024) {
                EXPECT_EQ(sink.writes, 1u) << name << ": a text within one block is handed on whole";
            } else {
                EXPECT_GT(sink.writes, 1u) << name;
            }
        }
    }
}

// A kept layer text is used only for an equal layer in the same place.
TEST(DescriptorKeyText, ChangedLayersAreWrittenAgain) {
    auto descriptor = descriptors()[1].second;
    Collect first;
    ASSERT_TRUE(write_descriptor_key_text(first, {}, descriptor));
    std::get<d::TextLayerSpec>(descriptor.layers[2]).bold = false;
    std::get<d::ColorMatteLayer>(descriptor.layers[4]).z_order = 9;
    std::swap(descriptor.layers[5], descriptor.layers[6]);
    for (int round = 0; round < 2; ++round) {
        Collect again;
        ASSERT_TRUE(write_descriptor_key_text(again, {}, descriptor));
        EXPECT_EQ(again.bytes, *expected_key_text(d::FrameDescriptorKeyForm{descriptor}));
        EXPECT_NE(again.bytes, first.bytes);
    }
}

TEST(DescriptorKeyText, NumbersTakeTheHashingSpelling) {
    // No "+" in exponents, null when not finite.
    d::FrameDescriptor spelled = descriptors()[1].second;
    spelled.captions[1].wrap_width_percent = 1e16;
    spelled.captions[0].wrap_width_percent = std::numeric_limits<double>::infinity();
    spelled.captions[0].text_runs = spelled.captions[1].text_runs;
    ASSERT_FALSE(spelled.captions[0].text_runs.empty());
    spelled.captions[0].text_runs[0].font_size = 1e-7f;
    Collect sink;
    ASSERT_TRUE(write_descriptor_key_text(sink, {}, spelled));
    EXPECT_NE(sink.bytes.find("\"wrap_width_percent\":1e16,"), std::string::npos);
    EXPECT_NE(sink.bytes.find("\"wrap_width_percent\":null,"), std::string::npos);
    EXPECT_NE(sink.bytes.find("\"font_size\":1e-7,"), std::string::npos);
    EXPECT_EQ(sink.bytes.find("e+"), std::string::npos);
}

TEST(DescriptorKeyText, FailsWhereTheGenericWriterFails) {
    auto not_utf8 = descriptors()[1].second;
    std::get<d::TextLayerSpec>(not_utf8.layers[2]).font_family = "bad \xC3(";
    auto zero_den = descriptors()[1].second;
    std::get<d::MediaLayerSpec>(zero_den.layers[1]).source_time = types::Time{1, 0};
    for (const auto* descriptor : {&not_utf8, &zero_den}) {
        const auto expected = expected_key_text(d::FrameDescriptorKeyForm{*descriptor});
        ASSERT_FALSE(expected);
        Collect sink;
        const auto written = write_descriptor_key_text(sink, {}, *descriptor);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), expected.error().message());
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
