// Media items as asset blocks: the names clips refer to them by, and what
// each block says of its media.

#include "bridge/asset_blocks.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/bridge/model_fixtures.hpp"
#include "utils/nfc.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

std::vector<std::string> names_of(const std::vector<std::string>& file_names) {
    std::vector<types::MediaItem> items;
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        items.push_back(media(static_cast<unsigned>(i + 1), file_names[i]));
    }
    const AssetBlocks assets = build_asset_blocks(items);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(assets.blocks[i].name, assets.names.at(items[i].id));
        names.push_back(assets.blocks[i].name);
    }
    return names;
}

TEST(SanitizeAssetName, Table) {
    const std::pair<const char*, const char*> table[] = {
        {"Beach Day", "Beach_Day"},   {"2024 intro", "_2024_intro"}, {"---", "unnamed"},
        {"über", "über"},             {"__a__b__", "a__b"},           {"日本語 テスト", "日本語_テスト"},
        {"a\xd9\xa3", "a"},  // an Arabic-Indic digit is not an ASCII digit
        {"", "unnamed"},
    };
    for (const auto& [stem, want] : table) EXPECT_EQ(sanitize_asset_name(stem), want) << stem;
}

TEST(BuildAssetBlocks, NamesFromFileStems) {
    EXPECT_EQ(names_of({"Beach Day.mov", "beach day.mp4", "Beach-Day.wav"}),
              (std::vector<std::string>{"Beach_Day", "beach_day", "Beach_Day_2"}));
    EXPECT_EQ(names_of({"2024 intro.mov", "---.mov", "über.mov", "", "archive.tar.gz"}),
              (std::vector<std::string>{"_2024_intro", "unnamed", "über", "unnamed_2", "archive_tar"}));
    // A stem that is not UTF-8 is unnamed.
    EXPECT_EQ(names_of({"\xff\xfe.mov"}), (std::vector<std::string>{"unnamed"}));
}

// Names that counting alone would give twice, or that differ only until the
// reader normalises them: each must print, read back, and stay distinct
// under NFC, which is how the reader compares them.
TEST(BuildAssetBlocks, NamesStayDistinctAfterNormalisation) {
    const std::vector<std::vector<std::string>> table = {
        {"clip.mov", "clip.mp4", "clip_2.mov"},
        {"clip_2.mov", "clip.mov", "clip.mp4"},
        {"clip.mov", "clip_2.mov", "clip.mp4", "clip.webm", "clip_3.mov"},
        {"\xe2\x84\xab.mov", "\xc3\x85.mov"},           // ANGSTROM SIGN, A WITH RING ABOVE
        {"caf\xc3\xa9.mov", "cafe\xcc\x81.mov"},      // precomposed é, e + combining acute
        {"\xe2\x84\xab.mov", "\xc3\x85.mov", "\xc3\x85_2.mov"},
        {"a b.mov", "a-b.mov", "a_b.mov", "a_b_2.mov", "a.b.mov"},
        {"unnamed.mov", "---.mov", "....mov"},
    };
    for (const auto& files : table) {
        std::vector<types::MediaItem> items;
        for (std::size_t i = 0; i < files.size(); ++i) items.push_back(media(static_cast<unsigned>(i + 1), files[i]));
        ast::TavikFile file;
        file.assets = build_asset_blocks(items).blocks;
        const auto back = read_back(taviklang::printer::print(file));
        ASSERT_EQ(back.assets.size(), files.size()) << files[0];
        std::set<std::string> normalised;
        for (std::size_t i = 0; i < back.assets.size(); ++i) {
            EXPECT_EQ(back.assets[i].name, file.assets[i].name);
            EXPECT_EQ(back.assets[i].name, utils::to_nfc(back.assets[i].name)) << "written in NFC";
            normalised.insert(utils::to_nfc(back.assets[i].name));
        }
        EXPECT_EQ(normalised.size(), files.size()) << files[0] << ", " << files[1];
    }
    EXPECT_EQ(names_of({"clip.mov", "clip.mp4", "clip_2.mov"}),
              (std::vector<std::string>{"clip", "clip_2", "clip_2_2"}));
    EXPECT_EQ(names_of({"clip_2.mov", "clip.mov", "clip.mp4"}),
              (std::vector<std::string>{"clip_2", "clip", "clip_3"}));
    EXPECT_EQ(names_of({"\xe2\x84\xab.mov", "\xc3\x85.mov"}),
              (std::vector<std::string>{"\xc3\x85", "\xc3\x85_2"}));
}

TEST(AssetBlock, WhatTheBlockSays) {
    auto video = media(1, "v.mov", 29.97, 10);
    video.description = "b-roll";
    video.tags = {"beach", "sun"};
    video.media_info.has_audio = true;
    video.media_info.channels = 2;
    video.media_info.sample_rate = 48000;
    auto block = asset_block(video, "v");
    EXPECT_EQ(block.asset_type, ast::AssetType::Video);
    EXPECT_EQ(block.file, "/media/v.mov");
    EXPECT_EQ(block.id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(block.description, "b-roll");
    ASSERT_TRUE(block.duration && block.duration->frame_count);
    EXPECT_EQ(block.duration->frame_count->frames, 300u);
    EXPECT_EQ(block.duration->frame_count->fps, 29.97);
    EXPECT_EQ(block.fps, 29.97);
    EXPECT_EQ(block.width, 1920u);
    EXPECT_EQ(block.channels, 2u);
    EXPECT_EQ(block.sample_rate, 48000u);
    EXPECT_EQ(block.tags, (std::vector<std::string>{"beach", "sun"}));

    video.media_info.fps = 23.976023;
    EXPECT_EQ(asset_block(video, "v").fps, 23.976);

    // A still image: no duration and no rate, whatever the media info says.
    auto still = media(2, "still.png", 25, 0.04);
    still.media_info.codec_video = "png";
    block = asset_block(still, "still");
    EXPECT_EQ(block.asset_type, ast::AssetType::Image);
    EXPECT_FALSE(block.duration || block.fps);

    // A picture without a rate is an image; sound alone is audio; nothing known is video.
    auto picture = media(3, "p.mov", 0, 3);
    EXPECT_EQ(asset_block(picture, "p").asset_type, ast::AssetType::Image);
    EXPECT_EQ(asset_block(picture, "p").duration, ast::Duration::from_secs(3));
    auto sound = media(4, "s.wav", 0, 3);
    sound.media_info.width = sound.media_info.height = 0;
    sound.media_info.has_audio = true;
    EXPECT_EQ(asset_block(sound, "s").asset_type, ast::AssetType::Audio);
    EXPECT_FALSE(asset_block(sound, "s").width);
    sound.media_info.has_audio = false;
    EXPECT_EQ(asset_block(sound, "s").asset_type, ast::AssetType::Video);
    // A rate too small to frame by keeps the duration in seconds.
    auto slow = media(5, "slow.mov", 0.0001, 4);
    EXPECT_EQ(asset_block(slow, "slow").duration, ast::Duration::from_secs(4));
}

}  // namespace
}  // namespace tavik::bridge
