#include "ai_studio/media/media_names.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_studio/media/clipboard_payload.hpp"
#include "ai_studio/media/media_files.hpp"

namespace tavik::commands::ai_studio_media {
namespace {

TEST(SanitizeSegment, KeepsSafeAsciiAndMakesEveryOtherCharacterOneUnderscore) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a.b-c_d", "a.b-c_d"},
        {"gen 42/a", "gen_42_a"},
        {"caf\xC3\xA9", "caf_"},                 // é: two bytes, one character
        {"\xE2\x82\xAC" "1", "_1"},              // €
        {"\xF0\x9F\x8E\xAC.png", "_.png"},       // a four-byte character
        {"a\\b:c", "a_b_c"},
        {"A\xFF" "b", "A_b"},                    // a stray byte counts as one
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_segment(in), out) << in;
}

TEST(SanitizeFileName, TrimsReplacesSeparatorsAndDropsLeadingDots) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  ../x\\y.png ", "_x_y.png"},
        {" ... ", std::nullopt},
        {"", std::nullopt},
        {"a..", "a.."},
        {".env", "env"},
        {"\xE2\x80\x83photo.jpg\xC2\xA0", "photo.jpg"},  // Unicode spaces at both ends
        {"a/b", "a_b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(CollectGraphStems, HarvestsIdsAndPathStemsAtAnyDepth) {
    const auto graph = nlohmann::json::parse(R"({
        "nodes": [
            {"id": "r 1", "data": {"url": "media/results/r1.png"}},
            {"id": "r 1", "data": {"url": "https://cdn.example/x/web.png"}},
            {"data": {"filePath": "C:\\x\\.env", "thumbnailPath": "a/b/"}},
            {"data": {"nested": [[{"thumbnailPath": "/p/thumb.v2.jpg"}]], "url": "frames\\f7.webp"}},
            {"id": 7, "filePath": 3, "name": "ignored.png"}
        ]
    })");
    KeySet keys;
    collect_graph_stems(graph, keys);
    EXPECT_EQ(keys, (KeySet{"r_1", "r1", ".env", "thumb.v2", "f7"}));

    KeySet none;
    collect_graph_stems(nlohmann::json("id"), none);
    collect_graph_stems(nlohmann::json::parse(R"({"url":"data:image/png;base64,AA"})"), none);
    EXPECT_TRUE(none.empty());
}

TEST(MediaFileKey, IsTheSanitisedStemOfValidUtf8Names) {
    EXPECT_EQ(media_file_key("r1.png"), "r1");
    EXPECT_EQ(media_file_key("clip.tar.gz"), "clip.tar");
    EXPECT_EQ(media_file_key(".DS_Store"), ".DS_Store");
    EXPECT_EQ(media_file_key("a b.png"), "a_b");
    EXPECT_EQ(media_file_key("bad\xFF.png"), std::nullopt);
}

TEST(ClipboardPayload, DecodesOnlyCanonicalBase64WithinTheLimit) {
    const std::pair<std::string, std::string> refused[] = {
        {"QQ", "clipboard payload is not base64: "},
        {"QR==", "clipboard payload is not base64: "},   // leftover bits set
        {"QQ==\n", "clipboard payload is not base64: "},
        {"Q Q=", "clipboard payload is not base64: "},
        {"", "clipboard payload is empty"},
    };
    for (const auto& [text, message] : refused) {
        auto decoded = decode_clipboard_payload(text);
        ASSERT_FALSE(decoded) << text;
        ASSERT_NE(decoded.error().as<error_kind::EditRejected>(), nullptr);
        EXPECT_EQ(decoded.error().as<error_kind::EditRejected>()->reason.rfind(message, 0), 0u)
            << decoded.error().to_string();
    }
    auto one = decode_clipboard_payload("QQ==");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<std::uint8_t>{'A'});

    // 134,217,728 bytes are 44,739,242 full groups and one of two bytes.
    std::string text(std::size_t{44'739'242} * 4, 'A');
    text += "AAA=";
    auto full = decode_clipboard_payload(text);
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->size(), kClipboardPayloadLimit);
    full->clear();
    full->shrink_to_fit();
    text.assign(std::size_t{44'739'243} * 4, 'A');  // one byte more
    auto over = decode_clipboard_payload(text);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(),
              TavikError::edit_rejected("clipboard payload is 134217729 bytes, over the 134217728 limit").to_string());
}

TEST(MissingMediaCandidates, DropsEmptyTextsAndUrlsAndKeepsOrder) {
    EXPECT_EQ(missing_media_candidates({"", "https://a/b.png", "/tmp/a.png", "data:image/png;base64,AA", "C:\\x.png",
                                        "rel/b.mov"}),
              (std::vector<std::string>{"/tmp/a.png", "C:\\x.png", "rel/b.mov"}));
    EXPECT_FALSE(media_path_exists("/nonexistent-tavik-path/a.png"));
    EXPECT_TRUE(media_path_exists("/"));
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media
