// Giving a sequence rebuilt from text its former id back.

#include "bridge/sidecar_sequence_id.hpp"

#include <gtest/gtest.h>

#include "types/project.hpp"

namespace tavik::bridge::sidecar_sequence_id {
namespace {

utils::Uuid id(char letter) {
    std::string text = "00000000-0000-4000-8000-00000000000";
    text.push_back(letter);
    return *utils::Uuid::parse(text);
}

types::ProjectState project_of(std::string_view letters, std::optional<char> active = {}) {
    types::ProjectState p;
    for (char c : letters) {
        types::Sequence s;
        s.id = id(c);
        s.name = std::string(1, c);
        p.sequences.push_back(s);
    }
    if (active) p.active_sequence_id = id(*active);
    return p;
}

std::string ids_of(const types::ProjectState& p) {
    std::string out;
    for (const auto& s : p.sequences) {
        for (char c : std::string_view("abcdef")) {
            if (s.id == id(c)) out.push_back(c);
        }
    }
    return out;
}

TEST(RestoreLostSequenceId, CasesOfTheRule) {
    struct Case {
        std::string_view known;
        std::string_view project;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ab", "ac", "ab"},     // the one new sequence takes the one lost id
        {"ab", "ab", "ab"},     // nothing lost
        {"abd", "ac", "ac"},    // two lost ids
        {"ab", "ace", "ace"},   // two new sequences
        {"ab", "c", "c"},       // both lost
        {"b", "", ""},          // no sequences
        {"abb", "ac", "ac"},    // a lost id listed twice counts twice
        {"a", "ac", "ac"},      // nothing lost, c stays
        {"", "c", "c"},         // nothing known
        {"ba", "ca", "ba"},     // positions do not matter
    };
    for (const Case& c : cases) {
        auto p = project_of(c.project);
        std::vector<utils::Uuid> known;
        for (char k : c.known) known.push_back(id(k));
        restore_lost_sequence_id(p, known);
        EXPECT_EQ(ids_of(p), c.expected) << "known " << c.known << ", project " << c.project;
    }
}

TEST(RestoreLostSequenceId, ActiveIdFollowsTheRestoredSequenceOnly) {
    auto p = project_of("ac", 'c');
    const std::vector<utils::Uuid> known{id('a'), id('b')};
    restore_lost_sequence_id(p, known);
    EXPECT_EQ(p.active_sequence_id, id('b'));
    EXPECT_EQ(p.sequences[1].name, "c");

    auto q = project_of("ac", 'a');
    restore_lost_sequence_id(q, known);
    EXPECT_EQ(q.active_sequence_id, id('a'));
    EXPECT_EQ(ids_of(q), "ab");

    auto none = project_of("ac");
    restore_lost_sequence_id(none, known);
    EXPECT_FALSE(none.active_sequence_id);
}

TEST(RestorePromotedSequenceId, SkipsTextsThatAreNotIds) {
    auto p = project_of("c");
    const std::vector<std::string> texts{"not-a-uuid", "", id('b').to_string()};
    restore_promoted_sequence_id(p, texts);
    EXPECT_EQ(ids_of(p), "b");

    // Every id form the parser knows is an id.
    auto q = project_of("ac");
    std::string upper = id('b').to_string();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<std::string> other{id('a').to_string(), upper};
    restore_promoted_sequence_id(q, other);
    EXPECT_EQ(ids_of(q), "ab");
}

}  // namespace
}  // namespace tavik::bridge::sidecar_sequence_id
