#include "mlt_engine/frame_cache/frame_cache_key.hpp"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "preview/descriptor/frame_descriptor.hpp"
#include "src/types/hash_check.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
namespace {

namespace d = preview::descriptor;
using types::testing::b3sum_of;

utils::Uuid id(const char* text) { return *utils::Uuid::parse(text); }

d::FrameDescriptor sample_descriptor() {
    d::FrameDescriptor f;
    f.sequence_id = id("6f1c2a9e-0b1d-4c3e-9a8f-112233445566");
    f.time_ticks = 240000;
    f.edit_version = 7;
    f.canvas = {1920, 1080, 30000, 1001};
    f.quality_hint = d::QualityHint::Playback;
    d::MediaLayerSpec media;
    media.clip_id = id("00000000-0000-4000-8000-000000000001");
    media.media_ref = id("00000000-0000-4000-8000-0000000000aa");
    media.source_time = types::Time{3, 2};
    media.opacity_q = 5000;
    f.layers.emplace_back(media);
    d::TextLayerSpec text;
    text.clip_id = id("00000000-0000-4000-8000-000000000002");
    text.content = "say \"hi\"\n\xC3\xA9";
    text.font_family = "Inter";
    text.font_size_px = 48;
    text.font_color_rgba = {{255, 128, 0, 255}};
    f.layers.emplace_back(text);
    f.layers.emplace_back(d::ColorMatteLayer{id("00000000-0000-4000-8000-000000000003"), {{1, 2, 3, 4}}});
    d::CaptionEntry cue;
    cue.cue_id = id("00000000-0000-4000-8000-000000000004");
    cue.text = "caption";
    f.captions.push_back(cue);
    f.content_hash = 0xDEADBEEF;
    return f;
}

std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

CacheNamespace namespace_of(std::uint8_t fill) {
    CacheNamespace ns;
    ns.fill(fill);
    return ns;
}

RenderIdentity identity_of(std::uint8_t fill) {
    RenderIdentity r;
    r.fill(fill);
    return r;
}

// The canonical text of the descriptor's layers: every optional present as
// null, layers tagged first, colours as arrays, text escaped minimally.
TEST(FrameDescriptorJson, CanonicalCompactForm) {
    const auto f = sample_descriptor();
    const std::string text = *json::to_text(d::FrameDescriptorKeyForm{f});
    EXPECT_EQ(text.find(R"({"sequence_id":"6f1c2a9e-0b1d-4c3e-9a8f-112233445566","time_ticks":240000,)"
                        R"("edit_version":7,"canvas":{"width":1920,"height":1080,"fps_num":30000,"fps_den":1001},)"
                        R"("quality_hint":"Playback","color_intent":"SrgbRec709","layers":[{"kind":"media",)"
                        R"("clip_id":"00000000-0000-4000-8000-000000000001",)"),
              0u)
        << text;
    EXPECT_NE(text.find(R"("source_time":{"num":3,"den":2},"opacity_q":5000,"blend_mode":"Normal","spatial":{)"
                        R"("rotation_mdeg":0,"scale_x_q":10000,"scale_y_q":10000,"anchor_x_q":5000,)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("effects":[],"masks":[],"color_ops_render":false,"z_order":0,)"
                        R"("freeze_frame":null,"transition_mask":null},{"kind":"text")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"content\":\"say \\\"hi\\\"\\n\xC3\xA9\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("font_color_rgba":[255,128,0,255])"), std::string::npos);
    EXPECT_NE(text.find(R"("font_weight":null,"text_align":"left","stroke":null,"shadow":null,)"
                        R"("background":null,"box_width_mpx":null,"box_height_mpx":null,"z_order":0})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"kind":"color_matte","clip_id":"00000000-0000-4000-8000-000000000003",)"
                        R"("color_rgba":[1,2,3,4],)"),
              std::string::npos);
    // A caption without runs, with end-of-line wrapping and no ASS data
    // leaves those five keys out.
    EXPECT_NE(text.find(R"("captions":[{"cue_id":"00000000-0000-4000-8000-000000000004","layer_z_index":0,)"
                        R"("text":"caption","style":{"style_id":null,)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 17), R"("content_hash":0})");

    // The stored form keeps the identity; the key form writes 0.
    const std::string stored = *json::to_text(f);
    EXPECT_EQ(stored.substr(stored.size() - 26), R"("content_hash":3735928559})");
    EXPECT_EQ(stored.substr(0, stored.size() - 26), text.substr(0, text.size() - 17));

    auto smart = f;
    smart.captions[0].wrap_style = types::clip::CaptionWrapStyle::Smart;
    smart.captions[0].wrap_width_percent = 80.0;
    const std::string wrapped = *json::to_text(d::FrameDescriptorKeyForm{smart});
    EXPECT_NE(wrapped.find(R"("text":"caption","wrap_style":"smart","wrap_width_percent":80.0,"style":)"),
              std::string::npos)
        << wrapped;
}

TEST(FrameDescriptorJson, EmptyDescriptorWritesEmptyLists) {
    const std::string text = *json::to_text(d::FrameDescriptorKeyForm{d::FrameDescriptor{}});
    EXPECT_EQ(text,
              R"({"sequence_id":"00000000-0000-0000-0000-000000000000","time_ticks":0,"edit_version":0,)"
              R"("canvas":{"width":0,"height":0,"fps_num":0,"fps_den":1},"quality_hint":"Scrub",)"
              R"("color_intent":"SrgbRec709","layers":[],"captions":[],"content_hash":0})");
}

// b3sum over the byte sequence laid out by hand gives the key.
TEST(MltFrameCacheKey, DigestMatchesB3sumOverTheListedBytes) {
    const auto f = sample_descriptor();
    const auto ns = namespace_of(0x5A);
    const auto identity = identity_of(0xC3);
    const auto key = MltFrameCacheKey::from_descriptor_at_size(f, 1, ns, 0x0102030405060708ull, identity, 1280, 720);
    ASSERT_TRUE(key);

    std::string bytes("tavik-mlt-frame-cache-key-v3", 28);
    bytes.push_back('\0');
    bytes.append(reinterpret_cast<const char*>(ns.data()), ns.size());
    bytes += le(0x0102030405060708ull, 8);
    bytes.push_back('\x01');
    bytes.append(reinterpret_cast<const char*>(identity.data()), identity.size());
    bytes += le(1280, 4) + le(720, 4);
    bytes += *json::to_text(d::FrameDescriptorKeyForm{f});
    EXPECT_EQ(key->file_stem(), b3sum_of(bytes));

    // Durable: no proxies, the durable namespace, generation 0, edit version 0.
    const auto durable = MltFrameCacheKey::from_durable_descriptor(f, identity, 1280, 720);
    ASSERT_TRUE(durable);
    auto unversioned = f;
    unversioned.edit_version = 0;
    std::string durable_bytes("tavik-mlt-frame-cache-key-v3", 28);
    durable_bytes.push_back('\0');
    durable_bytes += "tavik-durable-v1";
    durable_bytes += le(0, 8);
    durable_bytes.push_back('\0');
    durable_bytes.append(reinterpret_cast<const char*>(identity.data()), identity.size());
    durable_bytes += le(1280, 4) + le(720, 4);
    durable_bytes += *json::to_text(d::FrameDescriptorKeyForm{unversioned});
    EXPECT_EQ(durable->file_stem(), b3sum_of(durable_bytes));
}

TEST(MltFrameCacheKey, ChangesExactlyWithItsInputs) {
    const auto f = sample_descriptor();
    const auto base = *MltFrameCacheKey::from_descriptor_at_size(f, 0, namespace_of(1), 5, identity_of(2), 640, 360);
    auto other_hash = f;
    other_hash.content_hash = 1;
    EXPECT_EQ(*MltFrameCacheKey::from_descriptor_at_size(other_hash, 0, namespace_of(1), 5, identity_of(2), 640, 360),
              base)
        << "the stored identity never enters the key";

    auto later = f;
    later.time_ticks += 1;
    auto edited = f;
    edited.edit_version += 1;
    const std::vector<MltFrameCacheKey> different = {
        *MltFrameCacheKey::from_descriptor_at_size(f, 1, namespace_of(1), 5, identity_of(2), 640, 360),
        *MltFrameCacheKey::from_descriptor_at_size(f, 0, namespace_of(9), 5, identity_of(2), 640, 360),
        *MltFrameCacheKey::from_descriptor_at_size(f, 0, namespace_of(1), 6, identity_of(2), 640, 360),
        *MltFrameCacheKey::from_descriptor_at_size(f, 0, namespace_of(1), 5, identity_of(3), 640, 360),
        *MltFrameCacheKey::from_descriptor_at_size(f, 0, namespace_of(1), 5, identity_of(2), 360, 640),
        *MltFrameCacheKey::from_descriptor_at_size(later, 0, namespace_of(1), 5, identity_of(2), 640, 360),
        *MltFrameCacheKey::from_descriptor_at_size(edited, 0, namespace_of(1), 5, identity_of(2), 640, 360),
    };
    for (const auto& k : different) EXPECT_NE(k, base);

    EXPECT_EQ(*MltFrameCacheKey::from_durable_descriptor(f, identity_of(2), 640, 360),
              *MltFrameCacheKey::from_durable_descriptor(edited, identity_of(2), 640, 360));
    EXPECT_NE(*MltFrameCacheKey::from_durable_descriptor(f, identity_of(2), 640, 360),
              *MltFrameCacheKey::from_durable_descriptor(later, identity_of(2), 640, 360));
}

TEST(MltFrameCacheKey, FileStemIsLowerCaseHex) {
    const auto key = *MltFrameCacheKey::from_durable_descriptor(sample_descriptor(), identity_of(0xFF), 1, 1);
    const std::string stem = key.file_stem();
    ASSERT_EQ(stem.size(), 64u);
    EXPECT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MltFrameCacheKey, UnwritableDescriptorIsAnError) {
    auto f = sample_descriptor();
    f.captions[0].style.font_family = "bad \xC3(";
    EXPECT_FALSE(MltFrameCacheKey::from_durable_descriptor(f, identity_of(0), 1, 1));
}

}  // namespace
}  // namespace tavik::mlt_engine
