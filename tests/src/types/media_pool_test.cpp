// Media pool orderings and projections.

#include "types/media_pool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::types {
namespace {

MediaItem item(std::string path, std::string name, const char* id) {
    MediaItem i;
    i.id = *utils::Uuid::parse(id);
    i.file_path = std::move(path);
    i.file_name = std::move(name);
    return i;
}

constexpr const char* kA = "00000000-0000-4000-8000-000000000001";
constexpr const char* kB = "00000000-0000-4000-8000-000000000002";
constexpr const char* kC = "f0000000-0000-4000-8000-000000000000";

template <class F>
std::vector<std::string> project(const std::vector<const MediaItem*>& items, F field) {
    std::vector<std::string> out;
    for (const MediaItem* i : items) out.push_back(field(*i));
    return out;
}

TEST(MediaPoolOrder, ByFileNameBytesStably) {
    const std::vector<MediaItem> pool{item("/1", "b.mov", kA), item("/2", "clip2.mov", kA),
                                      item("/3", "B.mov", kA), item("/4", "A.mov", kA),
                                      item("/5", "clip10.mov", kA), item("/6", "B.mov", kA)};
    std::vector<const MediaItem*> refs;
    for (const auto& i : pool) refs.push_back(&i);
    sort_by_file_name(refs);
    EXPECT_EQ(project(refs, [](const MediaItem& i) { return i.file_path; }),
              (std::vector<std::string>{"/4", "/3", "/6", "/1", "/5", "/2"}));
}

TEST(MediaPoolOrder, ByPathThenIdAndById) {
    const std::vector<MediaItem> pool{item("/m/a b.mov", "", kA), item("/m//x.mov", "", kB),
                                      item("/m/x.mov", "", kA), item("/m/a/b.mov", "", kC)};
    std::vector<const MediaItem*> refs;
    for (const auto& i : pool) refs.push_back(&i);
    sort_by_path_then_id(refs);
    EXPECT_EQ(project(refs, [](const MediaItem& i) { return i.file_path; }),
              (std::vector<std::string>{"/m/a/b.mov", "/m/a b.mov", "/m/x.mov", "/m//x.mov"}));

    std::vector<MediaItem> one{pool[3], pool[1], pool[0]};
    std::vector<MediaItem> two{pool[0], pool[3], pool[1]};
    sort_by_id(one);
    sort_by_id(two);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.front().id, pool[0].id);
    EXPECT_EQ(one.back().id, pool[3].id);
}

TEST(MediaPoolProjection, BinsAndHtmlCompositions) {
    const MediaFolder top{*utils::Uuid::parse(kA), "Top", std::nullopt};
    const MediaFolder sub{*utils::Uuid::parse(kB), "Sub", top.id};
    EXPECT_EQ(bins_as_json({top, sub}).dump(),
              R"([{"id":"00000000-0000-4000-8000-000000000001","name":"Top","parent_id":null},)"
              R"({"id":"00000000-0000-4000-8000-000000000002","name":"Sub",)"
              R"("parent_id":"00000000-0000-4000-8000-000000000001"}])");

    std::vector<MediaItem> pool{item("/a.html", "a.html", kA), item("/b.html", "b.html", kB),
                                item("/c.html", "c.html", kC), item("/d.html", "d.html", kC)};
    pool[0].media_info.codec_video = "html-composition";
    pool[1].media_info.codec_video = "HTML-Composition";
    pool[2].media_info.codec_video = "html-composition2";
    pool[3].media_info.codec_video = "html-composition";
    pool[3].clip_name = "";
    const auto found = html_compositions(pool);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (HtmlComposition{"a.html", pool[0].id, "/a.html"}));
    EXPECT_EQ(found[1], (HtmlComposition{"", pool[3].id, "/d.html"}));
}

}  // namespace
}  // namespace tavik::types
