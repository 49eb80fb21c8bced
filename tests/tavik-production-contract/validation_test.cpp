#include "tavik-production-contract/validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik-production-contract/models/playlist.hpp"
#include "tavik-production-contract/models/vocabulary.hpp"

namespace tavik::production_contract::validation {
namespace {

// The message of a failed check, or "" for success.
std::string message(const Checked& checked) { return checked ? std::string() : checked.error(); }

TEST(SafeStableId, AcceptsAsciiNamesOfOneTo256BytesThatStartPlain) {
    const std::string longest = "a" + std::string(255, '9');
    struct Case {
        std::string id;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"a", true},          {"7", true},
        {longest, true},      {longest + "9", false},
        {"a1-b.c:d_e", true}, {"-a", false},
        {"_a", false},        {".a", false},
        {":a", false},        {"a b", false},
        {" a", false},        {"a ", false},
        {"", false},          {"caf\xC3\xA9", false},
        {"a/b", false},       {"a%2F", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_stable_id(c.id), c.safe) << c.id;
        EXPECT_EQ(message(safe_id(c.id, "Shot ID")), c.safe ? "" : "Shot ID must be a safe stable ID") << c.id;
    }
}

TEST(Required, FailsOnlyWhenNothingButUnicodeWhiteSpaceIsLeft) {
    for (const std::string blank : {"", " ", "\t\n\r", "\xC2\xA0", "\xE3\x80\x80 \xE2\x80\xA8"}) {
        EXPECT_EQ(message(required(blank, "Shot name")), "Shot name must be non-blank") << blank;
    }
    EXPECT_TRUE(required("  x  ", "Shot name"));
    EXPECT_TRUE(required("\xE2\x80\x8B", "Shot name")) << "a zero-width space is not White_Space";
}

TEST(OptionalId, PassesWhenAbsentAndChecksWhatIsThere) {
    EXPECT_TRUE(optional_id(std::nullopt, "Task assignee"));
    EXPECT_TRUE(optional_id(std::string("u1"), "Task assignee"));
    EXPECT_EQ(message(optional_id(std::string(""), "Task assignee")), "Task assignee must be a safe stable ID");
}

TEST(VocabularyId, RefusesMoreThan64BytesBeforeTheIdRule) {
    EXPECT_TRUE(vocabulary_id(std::string(64, 'a'), "status option ID"));
    EXPECT_EQ(message(vocabulary_id(std::string(65, 'a'), "status option ID")), "status option ID is too long");
    EXPECT_EQ(message(vocabulary_id(std::string(35, 'a') + " " + std::string(34, 'a'), "status option ID")),
              "status option ID is too long");
    EXPECT_EQ(message(vocabulary_id("", "status option ID")), "status option ID must be a safe stable ID");
}

TEST(Timestamps, ChecksTheCreatedTextFirst) {
    EXPECT_TRUE(timestamps("2026-01-01T00:00:00Z", "x"));
    EXPECT_EQ(message(timestamps(" ", " ")), "created timestamp must be non-blank");
    EXPECT_EQ(message(timestamps("t", "")), "updated timestamp must be non-blank");
}

TEST(UniqueIds, TestsEverySafetyBeforeUniqueness) {
    const std::vector<std::string> duplicate = {"s1", "s2", "s1"};
    const std::vector<std::string> unsafe_between = {"s1", "bad id", "s1"};
    EXPECT_EQ(unique_ids(duplicate, "Shot").error(), "Production Shot IDs must be unique");
    EXPECT_EQ(unique_ids(unsafe_between, "Shot").error(), "Shot ID must be a safe stable ID");
    EXPECT_TRUE(unique_ids({}, "Shot")->empty());
    const std::vector<std::string> fine = {"s1", "s2"};
    const auto set = unique_ids(fine, "Shot");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->contains("s2"));
    EXPECT_EQ(message(require_reference(*set, "s2", "Task Shot")), "");
    EXPECT_EQ(message(require_reference(*set, "s3", "Task Shot")), "Task Shot reference is missing");
    EXPECT_EQ(message(require_reference({}, "s1", "Task Shot")), "Task Shot reference is missing");
}

TEST(CommonEntity, ChecksIdsThenEveryRevision) {
    struct Case {
        std::string id, creator;
        std::uint64_t revision;
        std::map<std::string, std::uint64_t> fields;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"s1", "u1", 1, {}, ""},
        {"s1", "u1", 3, {{"name", 2}, {"status", 3}}, ""},
        {"s 1", "u1", 1, {}, "Production entity ID must be a safe stable ID"},
        {"s1", "", 1, {}, "Production creator user ID must be a safe stable ID"},
        {"s1", "u1", 0, {{"name", 2}}, "Production entity revisions must be positive"},
        {"s1", "u1", 2, {{"name", 2}, {"status", 0}}, "Production entity revisions must be positive"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message(common_entity(c.id, c.creator, c.revision, c.fields)), c.expected) << c.id << c.revision;
    }
}

std::vector<ProductionPlaylistItem> items(std::size_t count) {
    std::vector<ProductionPlaylistItem> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out.push_back({"i" + n, "v" + n, "k" + n});
    }
    return out;
}

IdSet versions_of(const std::vector<ProductionPlaylistItem>& list) {
    IdSet set;
    for (const auto& item : list) set.insert(item.version_id);
    return set;
}

TEST(PlaylistItems, LimitThenUniquenessThenEachItem) {
    const auto limit = items(kMaxPlaylistItems);
    EXPECT_TRUE(validate_playlist_items(limit, "Playlist", versions_of(limit)));
    auto over = items(kMaxPlaylistItems + 1);
    over[0].item_id = "bad id";
    EXPECT_EQ(message(validate_playlist_items(over, "Playlist", versions_of(over))),
              "Playlist items exceed the supported limit");

    const std::string unique = "Delivery Package item IDs, Version IDs, and order keys must be unique";
    struct Case {
        std::vector<ProductionPlaylistItem> list;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"i1", "v1", "k1"}, {"i2", "v1", "k2"}, {"bad id", "v2", "k3"}}, unique},
        {{{"i1", "v1", "k1"}, {"i1", "v2", "k2"}}, unique},
        {{{"i1", "v1", "k"}, {"i2", "v2", "k"}}, unique},
        {{{"i 1", "v1", "k1"}}, "Delivery Package item ID must be a safe stable ID"},
        {{{"i1", "v/1", "k1"}}, "Delivery Package Version ID must be a safe stable ID"},
        {{{"i1", "v1", "   "}}, "Delivery Package order key must be non-blank"},
        {{{"i1", "v1", std::string(257, 'k')}}, "Delivery Package order key exceeds the supported length"},
        {{{"i1", "v1", std::string(256, 'k')}}, ""},
        {{{"i1", "v9", "k1"}}, "Delivery Package Version reference is missing"},
    };
    const IdSet known = {"v1", "v2", "v/1"};
    for (const Case& c : cases) {
        EXPECT_EQ(message(validate_playlist_items(c.list, "Delivery Package", known)), c.expected) << c.expected;
    }
}

TEST(VocabularyList, CountThenEachOptionInOrder) {
    std::vector<VocabularyOption> full;
    for (int i = 0; i < 64; ++i) full.push_back({"s" + std::to_string(i), std::nullopt, "default"});
    EXPECT_TRUE(validate_vocabulary_list(full, "status", 64));
    full.push_back({"s64", std::nullopt, "default"});
    EXPECT_EQ(message(validate_vocabulary_list(full, "status", 64)), "too many status options");

    std::string wide;  // 128 characters of two bytes each
    for (int i = 0; i < 128; ++i) wide += "\xC3\xA9";
    struct Case {
        std::vector<VocabularyOption> list;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"a", std::nullopt, "red"}, {"b", "Blocked", "pink"}}, ""},
        {{{"a", std::string(128, 'n'), "red"}}, ""},
        {{{"a", wide, "red"}}, ""},
        {{{"a", std::string(129, 'n'), "red"}}, "status option name is invalid"},
        {{{"a", std::string(" \t"), "red"}}, "status option name is invalid"},
        {{{"a", std::nullopt, "Red"}}, "status option color is invalid"},
        {{{"a", std::nullopt, "red"}, {"a", std::nullopt, "red"}}, "status option IDs must be unique"},
        {{{std::string(65, 'a'), std::nullopt, "red"}}, "status option ID is too long"},
        {{{"-a", std::nullopt, "red"}}, "status option ID must be a safe stable ID"},
        // The identifier is checked before the name and the colour.
        {{{"", std::string(""), "mauve"}}, "status option ID must be a safe stable ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message(validate_vocabulary_list(c.list, "status", 64)), c.expected) << c.expected;
    }
}

TEST(CursorParts, TwoDecimalNumbersJoinedByOneColon) {
    EXPECT_EQ(cursor_parts("12:3"), (CursorParts{12, 3}));
    EXPECT_EQ(cursor_parts("0:0"), (CursorParts{0, 0}));
    EXPECT_EQ(cursor_parts("007:01"), (CursorParts{7, 1}));
    EXPECT_EQ(cursor_parts("18446744073709551615:0"), (CursorParts{18446744073709551615ULL, 0}));
    for (const std::string bad : {"12", ":3", "12:", "1:2:3", "+1:2", "1:-2", " 1:2", "1:2 ", "1 :2", "",
                                  "18446744073709551616:0", "0:18446744073709551616", "1:2\n"}) {
        const auto parts = cursor_parts(bad);
        ASSERT_FALSE(parts) << bad;
        EXPECT_EQ(parts.error(), "Production Activity cursor is invalid");
    }
}

}  // namespace
}  // namespace tavik::production_contract::validation
