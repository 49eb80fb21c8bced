// What a graphic file contributes to placements, and the cache keyed by
// the file's stamp.

#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "graphics/graphic_anchor.hpp"
#include "src/graphics/graphic_anchor_test_support.hpp"

namespace tavik::graphic_anchor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocument =
    R"(<div data-composition-id data-width="1920" data-height="1080" data-duration="8">)"
    R"(<b data-beat="a" data-start="1" data-anchor="word:00000000-0000-4000-8000-100000000001#2"></b>)"
    R"(<b data-beat="b" data-start="2" data-anchor="nonsense"></b>)"
    R"(<b data-beat="c" data-start="3"></b>)"
    R"(<i data-track="dot" data-track-clip="00000000-0000-4000-8000-100000000005" data-track-points="0.5,0.5,0.25;x"></i>)"
    R"(<i data-track="bad" data-track-clip="no" data-track-points="0.5,0.5,0.25"></i>)"
    R"(<i data-track="none" data-track-clip="00000000-0000-4000-8000-100000000005" data-track-points=";"></i>)"
    R"(</div>)";

TEST(GraphicAnchorDocuments, ReadsAnchoredBeatsAndTrackedPaths) {
    const DocumentAnchors anchors = document_anchors(kDocument);
    ASSERT_EQ(anchors.beats.size(), 1u);
    EXPECT_EQ(anchors.beats[0].first, "a");
    EXPECT_EQ(anchors.beats[0].second.format(), "word:" + id(1).to_string() + "#2");
    ASSERT_EQ(anchors.tracked.size(), 1u);
    EXPECT_EQ(anchors.tracked[0], (TrackedPath{"dot", id(5), {{0.5, 0.5, 0.25}}}));
    EXPECT_EQ(anchors.duration_secs, 8);
    EXPECT_EQ(anchors.width, 1920u);
    EXPECT_EQ(anchors.height, 1080u);
    EXPECT_EQ(document_anchors("<p>no graphic</p>"), DocumentAnchors{});
}

TEST(GraphicAnchorDocuments, CacheFollowsTheFileStamp) {
    const fs::path dir = fs::temp_directory_path() / ("tavik-anchor-cache-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "g.html";
    const auto write = [&](std::string_view text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; };
    const auto set_mtime = [&](long secs) {
        struct utimbuf times {secs, secs};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    };

    write(kDocument);
    set_mtime(1'000'000);
    const auto first = anchors_of(file);
    EXPECT_EQ(first->beats.size(), 1u);
    EXPECT_EQ(anchors_of(file), first);  // the same shared value

    // Same length and time: taken as unchanged, even though the text differs.
    std::string same_size(kDocument);
    same_size.replace(same_size.find("data-anchor"), 11, "data-ancho_");
    write(same_size);
    set_mtime(1'000'000);
    EXPECT_EQ(anchors_of(file), first);

    // A new time: read again. The earlier value stays whole for its holder.
    set_mtime(1'000'005);
    const auto second = anchors_of(file);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->beats.empty());
    EXPECT_EQ(first->beats.size(), 1u);

    // Unreadable: cached as empty under its stamp, read again once it changes.
    fs::remove(file);
    const auto gone = anchors_of(file);
    EXPECT_EQ(*gone, DocumentAnchors{});
    EXPECT_EQ(anchors_of(file), gone);
    write(kDocument);
    EXPECT_EQ(anchors_of(file)->beats.size(), 1u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik::graphic_anchor
