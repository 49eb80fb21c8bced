// Local document arguments, document file names and the one matching document.

#include "agent/tools/local_documents.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::local_documents {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LocalDocumentsFilename, StemsAndTheOneExtension) {
    struct Case {
        std::string name;
        std::string file;
    };
    for (const auto& c : {
             Case{"  Notes.md \t", "Notes.md"},
             Case{"Notes", "Notes.md"},
             Case{"notes.MD", "notes.MD.md"},
             Case{"a.md.md", "a.md.md"},
             Case{"Plan – take 2 (final)", "Plan – take 2 (final).md"},
             Case{repeated("a", 120), repeated("a", 120) + ".md"},
             Case{repeated("한", 120), repeated("한", 120) + ".md"},
         }) {
        const auto file = filename(c.name);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(*file, c.file);
    }
    for (const std::string& bad : std::vector<std::string>{"", "   ", ".md", ".hidden", ".", "..", "a/b", "a:b", "why?", "tab\there",
                                  "back\\slash", "pipe|", "del\x7f", "c1\xc2\x85x", repeated("a", 121),
                                  repeated("한", 121)}) {
        const auto file = filename(bad);
        ASSERT_FALSE(file) << bad;
        EXPECT_EQ(file.error().to_string(), "Agent tool rejected: invalid Markdown filename");
    }
}

TEST(LocalDocumentsOnlyMatch, OneNameOrTheRefusalThatAsksForIt) {
    EXPECT_EQ(only_match({"a.md"}), "a.md");
    EXPECT_EQ(only_match({}).error().to_string(),
              "Agent tool rejected: name is required: no project document has expected_sha256; call "
              "list_local_documents, then read_local_document again");
    EXPECT_EQ(only_match({"b.md", "a.md", "c.md"}).error().to_string(),
              "Agent tool rejected: name is required: 3 documents have expected_sha256: b.md, a.md, c.md");
}

TEST(LocalDocumentsArgs, DefaultsUnknownKeysAndRefusals) {
    const auto read = json::from_text<NameArgs>(R"({"name":"a","note":"ignored"})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->offset, 0u);
    const auto edit = json::from_text<EditArgs>(R"({"expected_sha256":"00","old_text":"a","new_text":"b"})");
    ASSERT_TRUE(edit) << edit.error().to_string();
    EXPECT_FALSE(edit->name);
    EXPECT_FALSE(json::from_text<EditArgs>(R"({"name":null,"expected_sha256":"00","old_text":"a","new_text":"b"})")
                     ->name);

    struct Refused {
        std::string error;
        const char* part;
    };
    for (const auto& c : {
             Refused{json::from_text<EditArgs>(R"({"expected_sha256":"00","old_text":"a"})").error().to_string(),
                     "missing field `new_text`"},
             Refused{json::from_text<CreateArgs>(R"({"name":"a","name":"b","text":""})").error().to_string(),
                     "duplicate field `name`"},
             Refused{json::from_text<CreateArgs>("[1]").error().to_string(), "invalid type"},
             Refused{json::from_text<NameArgs>("7").error().to_string(), "expected struct NameArgs"},
             Refused{json::from_text<EditArgs>("\"x\"").error().to_string(), "expected struct EditArgs"},
             Refused{json::from_text<NameArgs>(R"({"name":"a","offset":-1})").error().to_string(), "invalid"},
         }) {
        EXPECT_NE(c.error.find(c.part), std::string::npos) << c.error;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::local_documents
