#include "tavik-production-contract/models/document.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/board_fixture.hpp"
#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const std::string kHash(64, 'a');

TEST(FullBoard, RoundTripsAsTextAndAsValueTree) {
    const std::string text = testing::full_board_text();
    ASSERT_FALSE(text.empty());
    const auto board = json::from_text<ProductionCommitResult>(text);
    ASSERT_TRUE(board) << board.error().to_string();
    EXPECT_EQ(*json::to_pretty_text(*board), text);

    // The value tree sorts its keys; read back it is the same record, and
    // the compact text is that tree rewritten in declaration order.
    const auto tree = json::to_value(*board);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, nlohmann::json::parse(text));
    const auto from_tree = json::from_value<ProductionCommitResult>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().to_string();
    EXPECT_EQ(*from_tree, *board);
    EXPECT_EQ(*json::to_value(*from_tree), *tree);
    const std::string compact = *json::to_text(*board);
    EXPECT_EQ(*json::to_text(*from_tree), compact);

    // The import entries come back as they came, in order.
    EXPECT_EQ(nlohmann::json(board->snapshot.state.imports),
              nlohmann::json::parse(text)["snapshot"]["state"]["imports"]);
    EXPECT_TRUE(board->validate("proj-1")) << board->validate("proj-1").error();
}

TEST(FullBoard, RefusesBrokenTextWithTheLayersMessages) {
    const std::string text = testing::full_board_text();
    std::string bad_utf8 = text;
    bad_utf8.replace(bad_utf8.find("Comp"), 1, "\xC3");
    std::string nested = R"({"schema":"production-tracking","version":1,"imports":[)";
    nested += std::string(200, '[') + std::string(200, ']') + "]}";
    EXPECT_EQ(text_error<ProductionCommitResult>(text.substr(0, 4000)).substr(0, 19), "EOF while parsing a");
    EXPECT_EQ(text_error<ProductionCommitResult>(bad_utf8).substr(0, 29), "invalid unicode code point at");
    EXPECT_EQ(text_error<ProductionState>(nested).substr(0, 24), "recursion limit exceeded");
}

TEST(ProductionStateCodec, DefaultsOmissionAndPositionalForm) {
    const auto state = json::from_text<ProductionState>(R"({"schema":"production-tracking","version":1})");
    ASSERT_TRUE(state) << state.error().to_string();
    const std::string written =
        R"({"schema":"production-tracking","version":1,"shots":[],"tasks":[],"versions":[],"notes":[],)"
        R"("playlists":[],"delivery_packages":[],"imports":[],"vocabulary_revision":0})";
    EXPECT_EQ(*json::to_text(*state), written);
    EXPECT_EQ(*json::from_text<ProductionState>(written), *state);
    EXPECT_EQ(*json::from_text<ProductionState>(R"(["production-tracking",1])"), *state);
    EXPECT_EQ(*json::from_text<ProductionState>(R"({"schema":"production-tracking","version":1,"vocabulary":null})"),
              *state);
    const auto tree = json::to_value(*state);
    EXPECT_FALSE(tree->contains("vocabulary"));
    EXPECT_EQ(*json::from_value<ProductionState>(*tree), *state);

    // Three empty lists are a vocabulary, not its absence.
    const auto empty_vocabulary = json::from_text<ProductionState>(
        R"({"schema":"s","version":1,"vocabulary":{"statuses":[],"priorities":[],"milestones":[]}})");
    ASSERT_TRUE(empty_vocabulary);
    EXPECT_NE(json::to_text(*empty_vocabulary)->find(R"("vocabulary":{"statuses":[],)"), std::string::npos);

    const auto imports = json::from_text<ProductionState>(
        R"({"schema":"s","version":1,"imports":[{"b":1,"a":[true]},3,"x",null,-2.5e-7]})");
    ASSERT_TRUE(imports);
    // Each element is held as a value tree: an object's keys come back in byte order.
    EXPECT_NE(json::to_text(*imports)->find(R"("imports":[{"a":[true],"b":1},3,"x",null,-2.5e-7])"),
              std::string::npos);
}

TEST(ProductionStateCodec, RefusesWhatTheTableDoesNotAllow) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"version":1})", "missing field `schema` at line 1 column 13"},
        {R"({"schema":"s","versions":[]})", "missing field `version` at line 1 column 28"},
        {R"({"schema":"s","version":1,"vocabularyRevision":1})",
         "unknown field `vocabularyRevision`, expected one of `schema`, `version`, `shots`, `tasks`, `versions`, "
         "`notes`, `playlists`, `delivery_packages`, `imports`, `vocabulary`, `vocabulary_revision` at line 1 "
         "column 46"},
        {R"({"schema":"s","version":1,"version":1})", "duplicate field `version` at line 1 column 35"},
        {R"({"schema":"s","version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
        {R"({"schema":"s","version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
        {R"({"schema":"s","version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 27"},
        {R"({"schema":"s","version":1,"shots":null})",
         "invalid type: null, expected a sequence at line 1 column 38"},
        {R"({"schema":"s","version":1,"vocabulary_revision":"1"})",
         "invalid type: string \"1\", expected u64 at line 1 column 51"},
        {R"(["s"])", "invalid length 1, expected struct ProductionState with 11 elements at line 1 column 5"},
        {R"(["s",1,[],[],[],[],[],[],[],null,0,0])", "trailing characters"},
        {R"("s")", "invalid type: string \"s\", expected struct ProductionState at line 1 column 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_error<ProductionState>(c.text).substr(0, c.error.size()), c.error) << c.text;
    }
    EXPECT_TRUE(json::from_text<ProductionState>(R"(["s",1,[],[],[],[],[],[],[],null,0])"));
}

std::string snapshot_text(std::string_view first_keys) {
    return "{" + std::string(first_keys) + R"("document_id":"d","project_id":"p","revision":0,"schema_version":1,)" +
           R"("state":{"schema":"production-tracking","version":1},"content_hash":")" + kHash + "\"}";
}

TEST(ProductionDocumentSnapshotCodec, NoteAttachmentContractIsOmittedWhenAbsent) {
    const auto plain = json::from_text<ProductionDocumentSnapshot>(snapshot_text(""));
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_FALSE(plain->note_attachment_contract);
    EXPECT_EQ(json::to_text(*plain)->substr(0, 16), R"({"document_id":")");
    const auto two = json::from_text<ProductionDocumentSnapshot>(snapshot_text(R"("note_attachment_contract":2,)"));
    ASSERT_TRUE(two);
    EXPECT_EQ(json::to_text(*two)->substr(0, 30), R"({"note_attachment_contract":2,)");
    EXPECT_EQ(*json::from_text<ProductionDocumentSnapshot>(snapshot_text(R"("note_attachment_contract":null,)")),
              *plain);
    EXPECT_EQ(text_error<ProductionDocumentSnapshot>(snapshot_text(R"("note_attachment_contract":4294967296,)"))
                  .substr(0, 47),
              "invalid value: integer `4294967296`, expected u");

    const std::string positional = R"([null,"d","p",0,1,["production-tracking",1],")" + kHash + "\"]";
    EXPECT_EQ(*json::from_text<ProductionDocumentSnapshot>(positional), *plain);
    EXPECT_EQ(text_error<ProductionDocumentSnapshot>(R"([null,"d","p",0,1,["production-tracking",1]])"),
              "invalid length 6, expected struct ProductionDocumentSnapshot with 7 elements at line 1 column 44");
    EXPECT_EQ(text_error<ProductionDocumentSnapshot>(snapshot_text(R"("documentId":"d",)")).substr(0, 64),
              "unknown field `documentId`, expected one of `note_attachment_con");
    EXPECT_EQ(text_error<ProductionDocumentSnapshot>(R"({"document_id":"d"})"),
              "missing field `project_id` at line 1 column 19");
}

TEST(ProductionCommitResultCodec, PendingOnDeviceIsWrittenLastAndOnlyWhenTrue) {
    const std::string snapshot = *json::to_text(*json::from_text<ProductionDocumentSnapshot>(snapshot_text("")));
    const auto result = json::from_text<ProductionCommitResult>(
        R"({"revision":3,"applied":true,"rebased":false,"snapshot":)" + snapshot + "}");
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_FALSE(result->pending_on_device);
    EXPECT_EQ(*json::to_text(*result), R"({"revision":3,"applied":true,"rebased":false,"snapshot":)" + snapshot + "}");
    ProductionCommitResult pending = *result;
    pending.pending_on_device = true;
    EXPECT_EQ(*json::to_text(pending),
              R"({"revision":3,"applied":true,"rebased":false,"snapshot":)" + snapshot + R"(,"pending_on_device":true})");
    EXPECT_EQ(*json::from_text<ProductionCommitResult>(R"([3,true,false,)" + snapshot + "]"), *result);
    EXPECT_EQ(*json::from_text<ProductionCommitResult>(R"([3,true,false,)" + snapshot + ",true]"), pending);
    EXPECT_EQ(text_error<ProductionCommitResult>(R"([3,true,false])"),
              "invalid length 3, expected struct ProductionCommitResult with 5 elements at line 1 column 14");
    EXPECT_FALSE(json::from_text<ProductionCommitResult>(R"([3,true,false,)" + snapshot + ",true,1]"));
    EXPECT_EQ(text_error<ProductionCommitResult>(R"({"revision":3,"applied":"true"})"),
              "invalid type: string \"true\", expected a boolean at line 1 column 30");
    EXPECT_EQ(text_error<ProductionCommitResult>(R"({"revision":3,"pendingOnDevice":true})").substr(0, 31),
              "unknown field `pendingOnDevice`");
}

}  // namespace
}  // namespace tavik::production_contract
