// The copy step of pasting: new ids by position, groups renamed with
// version 5 ids (checked against Python's hashlib), links kept only between
// pasted clips that link to each other, everything else copied unchanged.

#include <set>
#include <sstream>

#include "src/types/clip/timeline_fixture.hpp"
#include "support/shell_command.hpp"
#include "types/clip/paste.hpp"

namespace tavik::types::clip::testing {
namespace {

utils::Uuid nth(int n) {
    utils::Uuid::Bytes b{};
    b.fill(static_cast<std::uint8_t>(0x10 * n + n));
    b[6] = 0x40 | (b[6] & 0x0f);
    return utils::Uuid(b);
}

std::vector<ClipItem> paste(const std::vector<ClipItem>& sources,
                            const std::vector<utils::Uuid>& requested) {
    const std::vector<utils::Uuid> ids = paste_ids(sources.size(), requested);
    const PasteIndex index = make_paste_index(sources, ids);
    PasteGroupMap groups;
    return clone_paste_clips(sources, ids, index, groups);
}

// A media clip: `links` is the position (in the row's sources) of the clip it
// names, -1 for none, -2 for its own id, -3 for a clip not pasted.
struct Link {
    int links;
    bool is_linked;
    bool caption = false;  // a caption clip in its place
};

TEST(PasteClips, LinksSurviveOnlyBetweenPastedPartners) {
    struct Row {
        const char* what;
        std::vector<Link> sources;
        std::vector<int> partners;  // position of each copy's partner, -1 for unlinked
    };
    const Row rows[] = {
        {"a pair pasted together", {{1, true}, {0, true}}, {1, 0}},
        {"one of a pair", {{-3, true}}, {-1}},
        {"linked to itself", {{-2, true}}, {-1}},
        {"one-sided: B links elsewhere", {{1, true}, {-3, true}}, {-1, -1}},
        {"one-sided: B links nowhere", {{1, true}, {-1, true}}, {-1, -1}},
        {"partner not marked linked", {{1, true}, {0, false}}, {-1, -1}},
        {"id without the mark", {{1, false}, {0, true}}, {-1, -1}},
        {"mark without an id", {{-1, true}}, {-1}},
        {"partner is no media clip", {{1, true}, {0, true, true}}, {-1, -1}},
        {"two pairs crossed", {{2, true}, {3, true}, {0, true}, {1, true}}, {2, 3, 0, 1}},
    };
    Gen g(4116);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<ClipItem> sources;
        for (std::size_t i = 0; i < row.sources.size(); ++i) {
            const Link& l = row.sources[i];
            if (l.caption) {
                CaptionClip c = make_caption(g);
                c.id = nth(static_cast<int>(i));
                sources.emplace_back(std::move(c));
                continue;
            }
            Clip c = make_media(g);
            c.id = nth(static_cast<int>(i));
            c.is_linked = l.is_linked;
            c.linked_clip_id = l.links >= 0    ? std::optional(nth(l.links))
                               : l.links == -2 ? std::optional(c.id)
                               : l.links == -3 ? std::optional(nth(9))
                                               : std::nullopt;
            sources.emplace_back(std::move(c));
        }
        const std::vector<ClipItem> copies = paste(sources, {});
        ASSERT_EQ(copies.size(), sources.size());
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const Clip* copy = copies[i].get_if<Clip>();
            if (copy == nullptr) continue;
            const int p = row.partners[i];
            EXPECT_EQ(copy->is_linked, p >= 0) << i;
            EXPECT_EQ(copy->linked_clip_id,
                      p >= 0 ? std::optional(copies[static_cast<std::size_t>(p)].id()) : std::nullopt)
                << i;
        }
    }
}

// The version 5 id of `name_bytes` in namespace `ns`, computed by Python's
// hashlib from the RFC 4122 recipe.
std::string python_v5(const utils::Uuid& ns, const utils::Uuid& group) {
    const char* script =
        "import hashlib, sys, uuid\n"
        "d = bytearray(hashlib.sha1(uuid.UUID(sys.argv[1]).bytes + uuid.UUID(sys.argv[2]).bytes)"
        ".digest()[:16])\n"
        "d[6] = d[6] & 0x0f | 0x50\n"
        "d[8] = d[8] & 0x3f | 0x80\n"
        "print(uuid.UUID(bytes=bytes(d)))\n";
    const auto out = test::shell_output("python3 -c " + test::shell_quote(script) + " " +
                                        ns.to_string() + " " + group.to_string());
    return out ? out->substr(0, 36) : "python3 did not run";
}

TEST(PasteClips, GroupsGetNameBasedIdsOfTheirFirstCopy) {
    Gen g(3);
    const utils::Uuid group_a = nth(10);
    const utils::Uuid group_b = nth(11);
    std::vector<ClipItem> sources;
    for (int k = 0; k < 6; ++k) sources.push_back(make_item(g, static_cast<ClipKind>(k)));
    const std::optional<utils::Uuid> groups[] = {group_a, group_b, std::nullopt, group_a, group_b, group_a};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i].visit([&](auto& r) { r.group_id = groups[i]; });
    }
    const std::vector<utils::Uuid> requested{nth(1), nth(2), nth(3), nth(4), nth(5), nth(6)};
    const std::vector<ClipItem> copies = paste(sources, requested);

    const auto new_a = copies[0].group_id();
    const auto new_b = copies[1].group_id();
    ASSERT_TRUE(new_a && new_b);
    EXPECT_EQ(new_a->to_string(), python_v5(nth(1), group_a));
    EXPECT_EQ(new_b->to_string(), python_v5(nth(2), group_b));
    EXPECT_EQ(new_a->version(), 5);
    EXPECT_NE(*new_a, group_a);
    EXPECT_NE(*new_a, *new_b);
    EXPECT_FALSE(copies[2].group_id());
    EXPECT_EQ(copies[3].group_id(), new_a);
    EXPECT_EQ(copies[4].group_id(), new_b);
    EXPECT_EQ(copies[5].group_id(), new_a);

    // The same paste with the same ids gives the same groups; fresh random
    // ids give new ones.
    const std::vector<ClipItem> again = paste(sources, requested);
    EXPECT_EQ(again[5].group_id(), new_a);
    const std::vector<ClipItem> fresh = paste(sources, {});
    EXPECT_NE(fresh[0].group_id(), new_a);
    EXPECT_NE(fresh[0].group_id(), paste(sources, {})[0].group_id());
}

TEST(PasteClips, OnlyIdsGroupsAndLinksChange) {
    Gen g(4);
    std::vector<ClipItem> sources;
    for (int k = 0; k < 6; ++k) sources.push_back(make_item(g, static_cast<ClipKind>(k)));
    for (ClipItem& s : sources) s.visit([](auto& r) { r.group_id.reset(); });
    // Two ids requested for six items: the other four are random.
    const std::vector<ClipItem> copies = paste(sources, {nth(1), nth(2)});
    std::set<utils::Uuid> ids;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        ids.insert(copies[i].id());
        EXPECT_EQ(copies[i].kind(), sources[i].kind());
        ClipItem restored = copies[i];
        restored.visit([&](auto& r) { r.id = sources[i].id(); });
        if (Clip* c = restored.get_if<Clip>()) {
            c->linked_clip_id = sources[i].get_if<Clip>()->linked_clip_id;
            c->is_linked = sources[i].get_if<Clip>()->is_linked;
        }
        EXPECT_EQ(restored, sources[i]) << "effects, masks, runs and nested ids are kept";
    }
    EXPECT_EQ(copies[0].id(), nth(1));
    EXPECT_EQ(copies[1].id(), nth(2));
    EXPECT_EQ(ids.size(), 6u);
    for (std::size_t i = 2; i < copies.size(); ++i) EXPECT_EQ(copies[i].id().version(), 4);
}

}  // namespace
}  // namespace tavik::types::clip::testing
