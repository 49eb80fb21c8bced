// The agent's board tools: the pure pieces as tables, then both kinds of
// board through the tool dispatcher against the product-server stand-in
// (the Personal Board routes and the production tracker), counting what
// reached the server.

#include "commands/agent_tools/board.hpp"
#include "commands/agent_tools/board_result.hpp"
#include "commands/agent_tools/board_feedback.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "src/commands/creative_assets/linked_project_fixture.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "support/product_server/personal_board_routes.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "support/product_server/published_file_routes.hpp"
#include "support/scoped_env.hpp"
#include "support/probed_media.hpp"
#include "support/product_server/collab_media_upload_routes.hpp"
#include "types/export/export_types.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::board {
namespace {

using nlohmann::json;

BoardSnapshot personal_of(json document, std::uint64_t revision = 3) {
    return BoardSnapshot{PersonalBoard{revision, std::move(document)}};
}

json personal_doc(json shots) { return json{{"version", 2}, {"shots", std::move(shots)}}; }

BoardSnapshot team_board() {
    return BoardSnapshot{production_contract::testing::full_board().snapshot};
}

// ---- shared operations -----------------------------------------------------------

TEST(BoardShared, BoundedCountsCharactersAndAppendsTheEllipsis) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{{"abcdef", 3, "abc\u2026"},
                                           {"abc", 3, "abc"},
                                           {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
                                           {"\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC", 1, "\xF0\x9F\x8E\xAC\u2026"},
                                           {"x", 0, "\u2026"},
                                           {"", 0, ""}}) {
        EXPECT_EQ(bounded(c.text, c.max), c.want) << c.text;
    }
}

TEST(BoardShared, CallIdsGiveStableIdsAndNoCallIdGivesFreshOnes) {
    const std::string card = stable_card_id(std::string("call-1"));
    EXPECT_EQ(card, stable_card_id(std::string("call-1")));
    ASSERT_EQ(card.size(), 6u + 64u);
    EXPECT_TRUE(card.starts_with("agent-"));
    EXPECT_EQ(operation_id(std::string("call-1"), "create"), card + "-create");
    EXPECT_NE(stable_card_id(std::nullopt), stable_card_id(std::nullopt));
    EXPECT_EQ(stable_card_id(std::nullopt).size(), 36u);
    EXPECT_EQ(board_comment::comment_id(std::string("call-1")), "agent-note-" + card.substr(6, 32));
    EXPECT_EQ(board_comment::comment_id(std::nullopt).size(), 11u + 36u);
}

TEST(BoardShared, NowIsUtcWithMilliseconds) {
    const std::string stamp = now();
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
    EXPECT_EQ(stamp.back(), 'Z');
}

TEST(BoardShared, ArgumentsAreReadStrictlyAsObjectOrArray) {
    auto list = parse_args<ListBoardArgs>("list_project_board", R"(["ready", 5])");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->status, "ready");
    EXPECT_EQ(list->offset, 5u);
    EXPECT_EQ(list->limit, 50u);
    for (const char* bad : {R"({"cardId":"a","CardId":"b"})", R"({"versionsOffset":1})", "not json",
                            R"({"cardId":"a","descriptionOffset":-1})", R"({"cardId":"a","lookAt":null})",
                            R"({"cardId":"a","card_id":"b"})", "[]"}) {
        auto read = parse_args<ReadBoardCardArgs>("read_board_card", bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_TRUE(read.error().starts_with("invalid args for read_board_card: ")) << read.error();
    }
    auto create = parse_args<CreateBoardCardArgs>("create_board_card", R"({"title":"x"})");
    ASSERT_FALSE(create);
    EXPECT_NE(create.error().find("status"), std::string::npos) << create.error();
    auto planning = parse_args<CreateBoardCardArgs>("create_board_card",
                                                    R"({"status":"ready","priority":"low","startDate":"2026-01-01"})");
    EXPECT_FALSE(planning);
    auto nulls = parse_args<UpdateBoardCardArgs>("update_board_card",
                                                 R"({"cardId":"c","expectedRevision":2,"title":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->title);
}

// ---- the document -----------------------------------------------------------------

TEST(PersonalDocument, RepliesAreCheckedInOrder) {
    struct Case {
        json reply;
        std::string error;  // empty: accepted
    };
    const json good = personal_doc(json::array());
    const std::vector<Case> cases = {
        {{{"revision", 5}, {"document", good}}, ""},
        {{{"revision", -1}, {"document", good}}, "invalid Personal Board revision"},
        {{{"revision", 1.5}, {"document", good}}, "invalid Personal Board revision"},
        {{{"document", good}}, "invalid Personal Board revision"},
        {json::array({1}), "invalid Personal Board revision"},
        {{{"revision", 5}, {"document", "x"}}, "invalid Personal Board document"},
        {{{"revision", 5}, {"document", json::object()}}, "The Personal Board document is damaged; it was not changed"},
        {{{"revision", 5}, {"document", {{"version", "2"}, {"shots", json::array()}}}},
         "The Personal Board document is damaged; it was not changed"},
        {{{"revision", 5}, {"document", {{"version", 3}, {"shots", json::array()}}}},
         "The Personal Board document is damaged; it was not changed"},
        {{{"revision", 5}, {"document", {{"version", 2}, {"shots", json::object()}}}},
         "The Personal Board document is damaged; it was not changed"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_personal(c.reply);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->revision, 5u);
            EXPECT_EQ(parsed->document, good);
        } else {
            ASSERT_FALSE(parsed) << c.reply.dump();
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    EXPECT_EQ(require_personal_document(nullptr).error(), "Open the Project Board once before the Agent reads it");
    EXPECT_EQ(board_first_open::unopened_board_document(false).value(), good);
    EXPECT_FALSE(board_first_open::unopened_board_document(true));
}

TEST(BoardTrash, AnyNonNullTrashedAtIsTrashAndIdsMatchExactly) {
    const auto board = personal_of(personal_doc(json::array({
        {{"id", "a"}, {"trashedAt", nullptr}},
        {{"id", "b"}, {"trashedAt", false}},
        {{"id", "c"}, {"trashedAt", ""}},
        {{"id", 7}, {"trashedAt", "2026"}},
        {{"id", "d"}},
        {{"id", "d"}, {"trashedAt", 0}},
    })));
    EXPECT_FALSE(board_trash::card_is_trashed(board, "a"));
    EXPECT_TRUE(board_trash::card_is_trashed(board, "b"));
    EXPECT_TRUE(board_trash::card_is_trashed(board, "c"));
    EXPECT_FALSE(board_trash::card_is_trashed(board, "7"));
    EXPECT_TRUE(board_trash::card_is_trashed(board, "d"));  // a duplicate in the Trash counts
    EXPECT_FALSE(board_trash::card_is_trashed(board, "A"));
    EXPECT_TRUE(card_exists(board, "b"));
    const auto team = team_board();
    EXPECT_EQ(board_trash::ensure_card_active(team, "shot-020").error(),
              "Board card is in Trash; restore it before reading or updating it");
    EXPECT_TRUE(card_exists(team, "shot-020"));
}

// ---- vocabulary -----------------------------------------------------------------------

TEST(BoardVocabulary, DefaultsOwnListsAndLegacyCodes) {
    const auto plain = personal_of(personal_doc(json::array()));
    const json words = vocabulary(plain);
    EXPECT_EQ(words.at("statuses").size(), 7u);
    EXPECT_EQ(words.at("priorities").size(), 4u);
    EXPECT_EQ(words.at("milestones"), json::array());
    for (const auto& option : words.at("statuses")) EXPECT_TRUE(option.at("name").is_null());
    EXPECT_TRUE(validate_vocabulary(plain, "pending_review", "urgent"));
    EXPECT_EQ(validate_vocabulary_id(plain, "statuses", "In_progress").error(),
              "Project Board statuses does not contain In_progress");
    EXPECT_EQ(validate_vocabulary(plain, "done", "bad").error(), "Project Board statuses does not contain done");

    json own = personal_doc(json::array());
    own["vocabulary"] = {{"statuses", {{{"id", "todo"}, {"name", nullptr}, {"color", "gray"}}}},
                         {"priorities", json::array()}};
    const auto custom = personal_of(own);
    EXPECT_TRUE(validate_vocabulary_id(custom, "statuses", "todo"));
    EXPECT_EQ(validate_vocabulary_id(custom, "statuses", "not_started").error(),
              "Project Board statuses does not contain not_started");
    EXPECT_EQ(validate_vocabulary_id(custom, "priorities", "low").error(),
              "Project Board priorities does not contain low");
    own["vocabulary"] = "broken";
    EXPECT_FALSE(validate_vocabulary_id(personal_of(own), "statuses", "ready"));

    EXPECT_EQ(vocabulary(team_board()).at("statuses").at(0).at("id"), "wip");
    for (const auto& [id, code] : std::vector<std::pair<std::string, std::string>>{
             {"in_progress", "ip"}, {"pending_review", "rev"}, {"changes_requested", "rtk"}, {"complete", "apr"},
             {"on_hold", "omt"}, {"not_started", "wtg"}, {"ready", "wtg"}, {"", "wtg"}, {"Complete", "wtg"}}) {
        EXPECT_EQ(legacy_status(id), code) << id;
    }
}

// ---- listing and reading ----------------------------------------------------------------

json cards_of(std::size_t n) {
    json shots = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        shots.push_back({{"id", "c" + std::to_string(i)}, {"code", "Card"}, {"productionStatus", "ready"}});
    }
    return shots;
}

TEST(BoardListing, PagesCountOnlyPassingCards) {
    struct Case {
        std::size_t cards;
        std::uint64_t offset;
        std::uint64_t limit;
        std::size_t page;
        std::uint64_t used_offset;
        json next;
        bool truncated;
    };
    for (const auto& c : std::vector<Case>{{0, 5, 50, 0, 0, nullptr, false},
                                           {10, 20, 50, 0, 10, nullptr, true},
                                           {50, 0, 50, 50, 0, nullptr, false},
                                           {50, 0, 20, 20, 0, 20, true},
                                           {5, 0, 0, 1, 0, 1, true},
                                           {150, 0, 1000, 100, 0, 100, true}}) {
        ListBoardArgs args;
        args.offset = c.offset;
        args.limit = c.limit;
        auto listed = list_result("p", personal_of(personal_doc(cards_of(c.cards))), args);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->at("cards").size(), c.page);
        EXPECT_EQ(listed->at("total"), c.cards);
        EXPECT_EQ(listed->at("offset"), c.used_offset);
        EXPECT_EQ(listed->at("nextOffset"), c.next);
        EXPECT_EQ(listed->at("truncated"), c.truncated);
    }
    json shots = json::array({{{"id", "a"}, {"productionStatus", "ready"}, {"trashedAt", nullptr}},
                              {{"id", "b"}, {"productionStatus", "ready"}, {"trashedAt", "x"}},
                              {{"id", "c"}, {"productionStatus", "Ready"}},
                              {{"productionStatus", "ready"}, {"code", std::string(300, 'x')}}});
    ListBoardArgs ready;
    ready.status = "ready";
    auto filtered = list_result("p", personal_of(personal_doc(shots)), ready);
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->at("cards").size(), 2u);
    EXPECT_TRUE(filtered->at("cards").at(1).at("id").is_null());
    EXPECT_EQ(filtered->at("cards").at(1).at("title"), std::string(256, 'x') + "\u2026");
    ready.status = "missing";
    EXPECT_EQ(list_result("p", personal_of(personal_doc(json::array())), ready).error(),
              "Project Board statuses does not contain missing");
}

TEST(BoardReading, DescriptionChunksCountCharacters) {
    struct Case {
        std::string text;
        std::uint64_t offset;
        std::uint64_t max;
        std::string chunk;
        std::uint64_t used;
        json next;
        bool truncated;
    };
    const std::string long_text(30000, 'd');
    for (const auto& c : std::vector<Case>{{"", 0, 12000, "", 0, nullptr, false},
                                           {"0123456789", 25, 12000, "", 10, nullptr, true},
                                           {long_text, 0, 12000, std::string(12000, 'd'), 0, 12000, true},
                                           {long_text, 24000, 12000, std::string(6000, 'd'), 24000, nullptr, true},
                                           {"e\u0301x", 0, 1, "e", 0, 1, true},
                                           {"\u00e9\u00e9\u00e9", 1, 1, "\u00e9", 1, 2, true}}) {
        json card = json::object();
        add_description_chunk(card, c.text, c.offset, c.max);
        EXPECT_EQ(card.at("descriptionChunk"), c.chunk);
        EXPECT_EQ(card.at("descriptionOffset"), c.used);
        EXPECT_EQ(card.at("nextDescriptionOffset"), c.next);
        EXPECT_EQ(card.at("descriptionTruncated"), c.truncated);
    }
}

TEST(BoardReading, TeamCardHasVersionsCommentsAndFieldRevisions) {
    ReadBoardCardArgs args;
    args.card_id = "shot-010";
    auto read = read_result("p", team_board(), args);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at("revision"), 17);
    EXPECT_EQ(read->at("card").at("fieldRevisions"), (json{{"status", 4}, {"title", 2}}));
    EXPECT_EQ(read->at("card").at("milestoneId"), "m-alpha");
    EXPECT_EQ(read->at("versionsTotal"), 2);
    EXPECT_EQ(read->at("versions").at(0).at("id"), "ver-2");  // newest first
    EXPECT_EQ(read->at("versions").at(1).at("feedbackCount"), 1);
    EXPECT_EQ(read->at("representativeVersionId"), "ver-2");
    EXPECT_EQ(read->at("representativeIsPinned"), true);
    EXPECT_EQ(read->at("commentsTotal"), 1);
    EXPECT_EQ(read->at("comments").at(0).at("versionId"), "ver-1");
    args.card_id = "shot-020";
    EXPECT_EQ(read_result("p", team_board(), args).error(),
              "Board card is in Trash; restore it before reading or updating it");
    args.card_id = "shot-999";
    EXPECT_EQ(read_result("p", team_board(), args).error(), "Board card does not exist");
    const json page = board_versions::read(team_board().team().state, "shot-010", 5);
    EXPECT_EQ(page.at("versions"), json::array());
    EXPECT_TRUE(page.at("nextVersionsOffset").is_null());
}

TEST(BoardExtras, MediaLinksAndTheLatestFiftyComments) {
    const json media = board_media::description_media(
        "See [cut](tavik-board-media://video/ab_1?name=Final%20Cut) and [x](tavik-board-media://clip/a?name=x) "
        "[y](tavik-board-media://image/a.b?name=y) [z](tavik-board-media://audio/z9?name=%E2%9C%93) [open](tavik-board-media://image/q?name=x");
    EXPECT_EQ(media, (json::array({{{"id", "ab_1"}, {"kind", "video"}, {"name", "Final Cut"}},
                                   {{"id", "z9"}, {"kind", "audio"}, {"name", "\u2713"}}})));
    json notes = json::array();
    for (int i = 0; i < 51; ++i) notes.push_back({{"id", "n" + std::to_string(i)}, {"text", "t"}});
    notes[50]["reactions"] = json::array({{{"emoji", "+1"}}});
    notes[50]["authored_by_agent"] = "true";
    const json extras = board_media::card_extras(
        personal_of(personal_doc(json::array({{{"id", "c"}, {"notes", notes}}}))), "c");
    EXPECT_EQ(extras.at("commentsTotal"), 51);
    EXPECT_EQ(extras.at("commentsTruncated"), true);
    ASSERT_EQ(extras.at("comments").size(), 50u);
    EXPECT_EQ(extras.at("comments").at(0).at("id"), "n1");
    EXPECT_EQ(extras.at("comments").at(49).at("reactions"), (json::array({{{"emoji", "+1"}, {"count", 0}}})));
    EXPECT_EQ(extras.at("comments").at(49).at("byAgent"), false);
}

// ---- planning ------------------------------------------------------------------------------

UpdateBoardCardArgs update_args(json fields) {
    fields["cardId"] = "c";
    if (!fields.contains("expectedRevision")) fields["expectedRevision"] = 3;
    auto read = parse_args<UpdateBoardCardArgs>("update_board_card", fields.dump());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : UpdateBoardCardArgs{};
}

TEST(BoardPlanning, PatchesKeepTheDueTargetAndCheckTheDateOrder) {
    const json vocab = {{"milestones", {{{"id", "m1"}, {"name", nullptr}, {"color", "red"}}}}};
    const json current = {{"dueDate", "2026-05-01"}, {"milestoneId", "m0"}, {"milestoneName", "Zero"},
                          {"startDate", nullptr}};
    struct Case {
        json args;
        json patch;  // or the error text
    };
    const std::vector<Case> cases = {
        {{{"dueDate", "2026-06-01"}},
         {{"dueTarget", {{"dueDate", "2026-06-01"}, {"milestoneId", "m0"}, {"milestoneName", "Zero"}}}}},
        {{{"milestoneId", "m1"}}, {{"dueTarget", {{"dueDate", "2026-05-01"}, {"milestoneId", "m1"}, {"milestoneName", nullptr}}}}},
        {{{"clearMilestone", true}, {"dueDate", "2026-05-03"}},
         {{"dueTarget", {{"dueDate", "2026-05-03"}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}}}},
        {{{"milestoneId", "m9"}}, "Choose milestoneId from the Project Board vocabulary"},
        {{{"startDate", "2026-05-02"}}, "Start date must not be after the due date"},
        {{{"startDate", "2026-05-01"}}, {{"startDate", "2026-05-01"}}},
        {{{"clearDueDate", true}, {"startDate", "2027-01-01"}},
         {{"startDate", "2027-01-01"},
          {"dueTarget", {{"dueDate", nullptr}, {"milestoneId", "m0"}, {"milestoneName", "Zero"}}}}},
    };
    for (const auto& c : cases) {
        auto made = board_planning::patch(current, vocab, update_args(c.args));
        if (c.patch.is_string()) {
            ASSERT_FALSE(made) << c.args.dump();
            EXPECT_EQ(made.error(), c.patch.get<std::string>());
        } else {
            ASSERT_TRUE(made) << made.error();
            EXPECT_EQ(*made, c.patch) << c.args.dump();
        }
    }
    // A due date earlier than the stored start fails without a start given.
    const json started = {{"dueDate", nullptr}, {"startDate", "2026-05-10"}};
    EXPECT_EQ(board_planning::patch(started, vocab, update_args({{"dueDate", "2026-05-01"}})).error(),
              "Start date must not be after the due date");
}

TEST(BoardPlanning, ValidationRosterAndAppliedChecks) {
    json people = json::array();
    for (int i = 0; i < 101; ++i) people.push_back({{"userId", "u" + std::to_string(i)}, {"role", "helper"}});
    EXPECT_EQ(board_validate::validate_update(update_args({{"assignment", {{"mode", "direct"}, {"assignees", people}}}})).error(),
              "Assignment contains too many people");
    people.erase(people.size() - 1);
    EXPECT_TRUE(board_validate::validate_update(update_args({{"assignment", {{"mode", "direct"}, {"assignees", people}}}})));
    EXPECT_EQ(board_validate::validate_update(update_args({{"startDate", "2026-02-30"}})).error(),
              "startDate must be YYYY-MM-DD");
    EXPECT_EQ(board_validate::validate_update(update_args({{"expectedFieldRevisions", {{"title", 1}}}})).error(),
              "update_board_card requires at least one change");
    EXPECT_TRUE(board_validate::validate_update(update_args({{"clearDueDate", true}})));
    EXPECT_EQ(board_validate::validate_update(update_args({{"dueDate", "2026-01-01"}, {"clearDueDate", true}})).error(),
              "dueDate cannot be set and cleared in the same call");
    CreateBoardCardArgs create;
    create.due_date = "2026-02-30";
    EXPECT_EQ(board_validate::validate_create(create).error(), "Board card dueDate must be YYYY-MM-DD");
    create.due_date = "2028-02-29";
    create.title = std::string(256, 'x');
    EXPECT_TRUE(board_validate::validate_create(create));
    create.title += "\u2013";
    EXPECT_EQ(board_validate::validate_create(create).error(), "Board card title must contain at most 256 characters");

    json roster = {{"members", json::array()}};
    for (int i = 0; i < 250; ++i) roster["members"].push_back({{"user_id", "u"}, {"name", "N"}, {"project_access", "edit"}});
    for (const auto& [offset, size, next] : std::vector<std::tuple<std::uint64_t, std::size_t, json>>{
             {0, 100, 100}, {200, 50, nullptr}, {300, 0, nullptr}}) {
        json reply = json::object();
        ASSERT_TRUE(board_planning::add_member_page(reply, roster, offset));
        EXPECT_EQ(reply.at("projectMembers").size(), size);
        EXPECT_EQ(reply.at("nextMembersOffset"), next);
    }
    json reply = json::object();
    EXPECT_EQ(board_planning::add_member_page(reply, json{{"members", "x"}}, 0).error(), "Invalid project roster");

    const json personal = board_planning::personal_fields(json{{"id", "c"}});
    EXPECT_EQ(personal.at("assignment"), (json{{"mode", "direct"}, {"assignees", json::array()}}));
    EXPECT_TRUE(board_planning::personal_fields(json{{"assignment", nullptr}}).at("assignment").is_null());
    const json summary = {{"assignment", {{"mode", "direct"}, {"assignees", {{{"userId", "a"}, {"role", "primary"}}, {{"userId", "b"}, {"role", "helper"}}}}}}};
    EXPECT_TRUE(board_planning::already_applied(
        summary, update_args({{"assignment", summary.at("assignment")}})));
    EXPECT_FALSE(board_planning::already_applied(
        summary, update_args({{"assignment", {{"mode", "direct"}, {"assignees", {{{"userId", "b"}, {"role", "helper"}}, {{"userId", "a"}, {"role", "primary"}}}}}}})));
}

// ---- through the dispatcher: the Personal Board ----------------------------------------------

Result<void> no_commands(ipc::CommandDispatcher&) { return {}; }

class PersonalBoardTools : public tavik::commands::testing::LinkedProjectFixture {
protected:
    void SetUp() override {
        start(&no_commands);
        ASSERT_TRUE(repository_->classify_project_ownership(
            project_id_, state::local_project_repository::CatalogProjectOwnership::unknown(),
            state::local_project_repository::CatalogProjectOwnership::personal()));
        boards_ = test::StandInPersonalBoards::install(stand_in_);
    }
    ToolOutcome tool(const std::string& name, json args, std::optional<std::string> call_id = std::nullopt) {
        ToolCall call;
        call.name = name;
        call.args = args.is_string() ? args.get<std::string>() : args.dump();
        call.app = &app_;
        call.state = state_;
        call.ctx.tool_call_id = std::move(call_id);
        return runtime::block_on(dispatch_tool(std::move(call)));
    }
    static std::string error_of(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result).value("error", std::string("<no error>"));
    }
    json ok(const ToolOutcome& outcome) {
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result);
    }
    std::size_t changed_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "project-board-changed";
        return n;
    }
    void seed(json shots, std::uint64_t revision = 7) { boards_->put("srv-p1", revision, personal_doc(std::move(shots))); }
    std::shared_ptr<test::StandInPersonalBoards> boards_;
};

TEST_F(PersonalBoardTools, FirstOpenBootstrapsOnceUnlessAnOlderLocalBoardExists) {
    auto listed = ok(tool("list_project_board", json::object()));
    EXPECT_EQ(listed.at("revision"), 1);
    EXPECT_EQ(listed.at("projectId"), project_id_.to_string());
    EXPECT_EQ(boards_->count("POST bootstrap"), 1u);
    EXPECT_EQ(boards_->board("srv-p1").at("document"), personal_doc(json::array()));
    EXPECT_EQ(ok(tool("list_project_board", json::object())).at("revision"), 1);
    EXPECT_EQ(boards_->count("POST bootstrap"), 1u);
}

TEST_F(PersonalBoardTools, AnOlderLocalBoardStopsTheAgentAndAFailedBootstrapReadsAgain) {
    const auto local = root() / ".tavik" / "storage" / "shots.json";
    std::filesystem::create_directories(local.parent_path());
    project::testing::write_file(local, "[]");
    EXPECT_EQ(error_of(tool("list_project_board", json::object())),
              "Open the Project Board once so it brings this Project's earlier cards over before the Agent reads it");
    EXPECT_EQ(boards_->count("POST bootstrap"), 0u);
    std::filesystem::remove(local);

    boards_->fail_bootstrap_once(personal_doc(cards_of(2)));
    auto listed = ok(tool("list_project_board", json::object()));
    EXPECT_EQ(listed.at("total"), 2);
}

TEST_F(PersonalBoardTools, AFailedBootstrapWithNoBoardAfterwardsReportsTheBootstrap) {
    boards_->fail_bootstrap_once(std::nullopt);
    const std::string message = error_of(tool("list_project_board", json::object()));
    EXPECT_NE(message.find("500"), std::string::npos) << message;
    EXPECT_EQ(boards_->count("GET"), 2u);
}

TEST_F(PersonalBoardTools, CreateIsOncePerCallAndWritesTheThirteenKeys) {
    seed(json::array());
    const json args = {{"title", "  Opening \u2013 wide  "}, {"status", "complete"}, {"priority", "high"},
                       {"dueDate", "2026-03-01"}};
    auto created = ok(tool("create_board_card", args, "call-1"));
    EXPECT_EQ(created.at("revision"), 8);
    EXPECT_EQ(created.at("card").at("title"), "Opening \u2013 wide");
    EXPECT_EQ(created.at("card").at("fieldRevisions"), json::object());
    auto again = ok(tool("create_board_card", args, "call-1"));
    EXPECT_EQ(again.at("card").at("id"), created.at("card").at("id"));
    EXPECT_EQ(boards_->count("PUT"), 1u);
    EXPECT_EQ(changed_events(), 1u);
    const json card = boards_->board("srv-p1").at("document").at("shots").at(0);
    EXPECT_EQ(card.size(), 13u) << card.dump();
    EXPECT_EQ(card.at("status"), "apr");
    EXPECT_EQ(card.at("productionStatus"), "complete");
    EXPECT_EQ(card.at("due"), (json{{"date", "2026-03-01"}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}));
    EXPECT_EQ(error_of(tool("create_board_card", {{"status", "done"}, {"priority", "high"}}, "call-2")),
              "Project Board statuses does not contain done");
    // One board read per call, the repeat and the refusal included.
    EXPECT_EQ(boards_->count("GET"), 3u);
}

TEST_F(PersonalBoardTools, UpdatesAreGuardedByTheBoardRevision) {
    json shots = cards_of(1);
    shots[0]["code"] = "Old";
    shots[0]["extra"] = {{"kept", true}};
    json doc = personal_doc(shots);
    doc["layout"] = "grid";
    boards_->put("srv-p1", 7, doc);
    auto updated = ok(tool("update_board_card", {{"cardId", "c0"}, {"expectedRevision", 7}, {"title", "New"},
                                                 {"expectedFieldRevisions", {{"bogus", 9}}}}, "u1"));
    EXPECT_EQ(updated.at("revision"), 8);
    const json stored = boards_->board("srv-p1").at("document");
    EXPECT_EQ(stored.at("layout"), "grid");
    EXPECT_EQ(stored.at("shots").at(0).at("extra"), (json{{"kept", true}}));
    // A second update from the same revision: already applied passes, another change is refused.
    EXPECT_EQ(ok(tool("update_board_card", {{"cardId", "c0"}, {"expectedRevision", 7}, {"title", "New"}}, "u2"))
                  .at("revision"),
              8);
    EXPECT_EQ(error_of(tool("update_board_card", {{"cardId", "c0"}, {"expectedRevision", 7}, {"title", "Other"}}, "u3")),
              "Project Board changed; read the card again before updating it");
    EXPECT_EQ(boards_->count("PUT"), 1u);
    EXPECT_EQ(changed_events(), 1u);

    boards_->answer_stale_once();
    EXPECT_EQ(error_of(tool("update_board_card", {{"cardId", "c0"}, {"expectedRevision", 8}, {"status", "complete"}}, "u4")),
              "The server returned a stale Personal Board revision");
    EXPECT_EQ(changed_events(), 1u);
}

// Description media are results of the card's shot in the creative space:
// looked at from the cached copy, listened to by uploading that copy.
TEST_F(PersonalBoardTools, DescriptionMediaAreFetchedFromTheCardsShotResults) {
    auto uploads = test::StandInCollabMediaUploads::install(stand_in_);
    stand_in_.add_route("GET", "/v0/creative-assets/spaces/shot-results/{}/media", [](const test::HttpRequest& r) {
        const bool sound = r.path.find("/aud_1/") != std::string::npos;
        return test::HttpReply{200, sound ? "RIFF sound" : "picture", sound ? "audio/wav" : "image/png"};
    });
    std::size_t asked = 0;
    stand_in_.add_route("POST", "/v0/media/describe", [&asked](const test::HttpRequest&) {
        ++asked;
        return test::json_reply(200, json{{"task_id", "describe-" + std::to_string(asked)}});
    });
    json shots = cards_of(1);
    shots[0]["description"] =
        "Look at [the still](tavik-board-media://image/res_1?name=Still) and hear "
        "[the take](tavik-board-media://audio/aud_1?name=Take%201).";
    seed(shots);
    const json reply = ok(tool("read_board_card", {{"cardId", "c0"},
                                                    {"lookAt", {"res_1", "aud_1"}},
                                                    {"listenTo", {"aud_1", "res_1"}}}));
    const json& looked = reply.at("looked");
    ASSERT_EQ(looked.size(), 2u) << reply.dump();
    EXPECT_EQ(looked.at(0), (json{{"id", "res_1"}, {"name", "Still"}, {"timecode", nullptr}})) << reply.dump();
    EXPECT_EQ(looked.at(1), (json{{"id", "aud_1"}, {"error", "Take 1 is audio; it cannot be seen"}}));
    ASSERT_EQ(reply.at("frames").size(), 1u);
    const json& listening = reply.at("listening");
    ASSERT_EQ(listening.size(), 2u);
    EXPECT_EQ(listening.at(0), (json{{"id", "aud_1"}, {"name", "Take 1"}, {"taskId", "describe-1"},
                                     {"status", "submitted"}, {"nextTool", "read_visual_analysis"}}))
        << reply.dump();
    EXPECT_EQ(listening.at(1), (json{{"id", "res_1"}, {"error", "Still has no sound to analyze"}}));
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(uploads->upload_count(), 2u) << "one still and one sound";
    std::vector<std::string> fetched;
    for (const auto& r : stand_in_.recorded()) {
        if (r.method == "GET" && r.path.starts_with("/v0/creative-assets/spaces/shot-results/")) fetched.push_back(r.target);
    }
    ASSERT_FALSE(fetched.empty());
    for (const auto& target : fetched) EXPECT_TRUE(target.ends_with("&shot_id=c0")) << target;
}

TEST_F(PersonalBoardTools, CommentsAreAddedOncePerCall) {
    seed(cards_of(1));
    auto added = ok(tool("add_board_comment", {{"cardId", "c0"}, {"text", "  Looks good  "}}, "k1"));
    EXPECT_EQ(added.at("commentsTotal"), 1);
    EXPECT_EQ(added.at("commentId").get<std::string>().size(), 43u);
    EXPECT_EQ(ok(tool("add_board_comment", {{"cardId", "c0"}, {"text", "Looks good"}}, "k1")).at("commentId"),
              added.at("commentId"));
    EXPECT_EQ(boards_->count("PUT"), 1u);
    const json note = boards_->board("srv-p1").at("document").at("shots").at(0).at("notes").at(0);
    EXPECT_EQ(note.at("text"), "Looks good");
    EXPECT_EQ(note.at("author_user_id"), "acct-a");
    EXPECT_EQ(note.at("reactions"), json::array());
    EXPECT_EQ(error_of(tool("add_board_comment", {{"cardId", "c0"}, {"text", "x"}, {"versionId", "v1"}}, "k2")),
              "Feedback version does not exist on this Board card");
    EXPECT_EQ(error_of(tool("add_board_comment", {{"cardId", "c0"}, {"text", "x"}, {"versionId", ""}}, "k3")),
              "Version ID must be a safe stable ID");
    EXPECT_EQ(error_of(tool("add_board_comment", {{"cardId", "c0"}, {"text", "   "}}, "k4")),
              "Board comment text must not be blank");
    EXPECT_EQ(error_of(tool("add_board_comment", {{"cardId", "c0"}, {"text", std::string(4001, 'x')}}, "k5")),
              "Board comment must contain at most 4000 characters");
}

TEST_F(PersonalBoardTools, TheActiveProjectIsCheckedBeforeTheBoardIsRead) {
    seed(cards_of(1));
    EXPECT_EQ(ok(tool("list_project_board", {{"_projectId", project_id_.to_string()}})).at("total"), 1);
    std::string upper = project_id_.to_string();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of(tool("list_project_board", {{"_projectId", upper}})), "execution_context_changed");
    open_project(*state_, "p2", "Unknown owner");
    const std::size_t reads = boards_->count("GET");
    EXPECT_EQ(error_of(tool("read_board_card", {{"cardId", "c0"}})),
              "Project ownership must be known before using its Board");
    EXPECT_EQ(boards_->count("GET"), reads);
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto slot = co_await s.project.project_id.write();
        *slot = std::nullopt;
    }(*state_));
    EXPECT_EQ(error_of(tool("list_project_board", {{"_projectId", project_id_.to_string()}})),
              "Open a Project before using its Board");
}

// ---- through the dispatcher: the Team Board ------------------------------------------------------

class TeamBoardTools : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        json snapshot = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
        snapshot["project_id"] = project::testing::synced_catalog_names::kProjectText;
        tracker_->put(project::testing::synced_catalog_names::kProjectText, snapshot);
        stand_in_.add_route("GET", "/v0/collab/projects/{}/members", [](const test::HttpRequest&) {
            return test::json_reply(200, json{{"members", {{{"user_id", "u-ana"}, {"name", "Ana"}, {"project_access", "edit"}}}}});
        });
    }
    ToolOutcome tool(const std::string& name, json args, std::optional<std::string> call_id = std::nullopt) {
        ToolCall call;
        call.name = name;
        call.args = args.dump();
        call.app = &app_;
        call.state = window_;
        call.ctx.tool_call_id = std::move(call_id);
        return runtime::block_on(dispatch_tool(std::move(call)));
    }
    json stored_shot(const std::string& id) const {
        const json stored = tracker_->board(project::testing::synced_catalog_names::kProjectText);
        for (const auto& shot : stored.at("state").at("shots")) {
            if (shot.at("shot_id") == id) return shot;
        }
        return nullptr;
    }
    // shot-020 of the full board out of the Trash, for checks across two cards.
    void restore_second_card() {
        json stored = tracker_->board(project::testing::synced_catalog_names::kProjectText);
        for (auto& shot : stored.at("state").at("shots")) {
            if (shot.at("shot_id") == "shot-020") shot["trashed_at"] = nullptr;
        }
        tracker_->put(project::testing::synced_catalog_names::kProjectText, stored);
    }
    std::size_t changed_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "project-board-changed";
        return n;
    }
    std::shared_ptr<test::StandInProductionTracker> tracker_;
};

TEST_F(TeamBoardTools, ReadCarriesVocabularyMembersAndVersions) {
    auto read = tool("read_board_card", {{"cardId", "shot-010"}});
    ASSERT_FALSE(read.is_error) << read.result;
    const json reply = json::parse(read.result);
    EXPECT_EQ(reply.at("vocabulary").at("milestones").at(0).at("id"), "m-alpha");
    EXPECT_EQ(reply.at("projectMembers").at(0), (json{{"access", "edit"}, {"name", "Ana"}, {"user", "u-ana"}}));
    EXPECT_TRUE(reply.at("nextMembersOffset").is_null());
    EXPECT_EQ(reply.at("versionsTotal"), 2);
    auto looked = tool("read_board_card", {{"cardId", "shot-010"}, {"lookAt", {"a", "b", "c", "d"}}});
    EXPECT_EQ(json::parse(looked.result).at("error"), "lookAt accepts at most 3 ids per read");
}

TEST_F(TeamBoardTools, CreateAndUpdateCommitOnceAndStaleFieldRevisionsAreRefused) {
    auto created = tool("create_board_card", {{"title", "New shot"}, {"status", "wip"}, {"priority", "p1"}}, "tc-1");
    ASSERT_FALSE(created.is_error) << created.result;
    const json reply = json::parse(created.result);
    const std::string id = reply.at("card").at("id");
    EXPECT_FALSE(stored_shot(id).is_null());
    auto again = tool("create_board_card", {{"title", "New shot"}, {"status", "wip"}, {"priority", "p1"}}, "tc-1");
    ASSERT_FALSE(again.is_error) << again.result;
    EXPECT_EQ(tracker_->commits_taken(), 1u);
    EXPECT_EQ(changed_events(), 1u);

    const std::uint64_t revision = reply.at("revision");
    auto stale = tool("update_board_card", {{"cardId", "shot-010"}, {"expectedRevision", revision}, {"title", "Renamed"},
                                            {"expectedFieldRevisions", {{"title", 1}}}}, "tu-1");
    EXPECT_TRUE(stale.is_error) << stale.result;
    EXPECT_EQ(stored_shot("shot-010").at("code"), "SH010 \u2014 ouverture");
    EXPECT_EQ(changed_events(), 1u);
    auto renamed = tool("update_board_card", {{"cardId", "shot-010"}, {"expectedRevision", revision}, {"title", "Renamed"},
                                              {"expectedFieldRevisions", {{"title", 2}}}}, "tu-2");
    ASSERT_FALSE(renamed.is_error) << renamed.result;
    EXPECT_EQ(stored_shot("shot-010").at("code"), "Renamed");
    EXPECT_EQ(changed_events(), 2u);
    auto outdated = tool("update_board_card", {{"cardId", "shot-010"}, {"expectedRevision", revision}, {"status", "final"},
                                               {"expectedFieldRevisions", {{"status", 4}}}}, "tu-3");
    EXPECT_EQ(json::parse(outdated.result).at("error"), "Project Board changed; read the card again before updating it");

    auto committed = tavik::json::from_value<production_contract::ProductionDocumentSnapshot>(
        tracker_->board(project::testing::synced_catalog_names::kProjectText));
    ASSERT_TRUE(committed) << committed.error().to_string();
    const auto validated = committed->validate(project::testing::synced_catalog_names::kProjectText);
    EXPECT_TRUE(validated) << validated.error();
}

TEST_F(TeamBoardTools, CommentsOnAVersionAreCommittedOnce) {
    auto added = tool("add_board_comment", {{"cardId", "shot-010"}, {"versionId", "ver-1"}, {"text", "Tighter"}}, "tk-1");
    ASSERT_FALSE(added.is_error) << added.result;
    EXPECT_EQ(json::parse(added.result).at("commentsTotal"), 2);
    auto again = tool("add_board_comment", {{"cardId", "shot-010"}, {"versionId", "ver-1"}, {"text", "Tighter"}}, "tk-1");
    ASSERT_FALSE(again.is_error) << again.result;
    EXPECT_EQ(tracker_->commits_taken(), 1u);
    auto wrong = tool("add_board_comment", {{"cardId", "shot-010"}, {"versionId", "ver-3"}, {"text", "x"}}, "tk-2");
    EXPECT_EQ(json::parse(wrong.result).at("error"), "Feedback version does not exist on this Board card");
}

TEST_F(TeamBoardTools, UnknownNamesExpectedProjectsAndUnbuiltTools) {
    EXPECT_EQ(json::parse(tool("read_board_card", {{"cardId", "shot-010"},
                                                   {"_projectId", "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"}})
                              .result)
                  .at("error"),
              "execution_context_changed");
    auto feedback = tool("manage_board_feedback", json::object());
    EXPECT_TRUE(feedback.is_error);
    EXPECT_NE(feedback.result.find("invalid args for manage_board_feedback"), std::string::npos) << feedback.result;
    auto bad = tool("read_board_card", {{"cardid", "shot-010"}});
    EXPECT_NE(bad.result.find("invalid args for read_board_card"), std::string::npos) << bad.result;
}

TEST(BoardDispatcher, NamesAreMatchedExactly) {
    ipc::testing::FakeApp app;
    BoardEnv env;
    env.app = &app;
    for (const char* name : {"list_project_boards", "List_project_board"}) {
        auto reply = runtime::block_on(execute(env, name, "{}", std::nullopt));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), std::string("unknown Project Board tool: ") + name);
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::board

// ---- results: the pure pieces ------------------------------------------------------------------

namespace tavik::commands::agent_tools::board_result {
namespace {

TEST(BoardResultCodes, NextCodeTakesTheLargestVNumber) {
    struct Case {
        std::vector<std::string> codes;
        std::string next;
    };
    for (const auto& c : std::vector<Case>{{{}, "v1"},
                                           {{"v1", "v2", "final"}, "v3"},
                                           {{"V9", "v10"}, "v11"},
                                           {{"v6", "V03"}, "v7"},
                                           {{"v+4", "v", "v+", "v1x", "v-2"}, "v5"},
                                           {{"v18446744073709551616"}, "v1"},
                                           {{"v18446744073709551615"}, "v18446744073709551615"}}) {
        std::vector<production_contract::ProductionVersion> versions(c.codes.size());
        std::vector<const production_contract::ProductionVersion*> of_card;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            versions[i].code = c.codes[i];
            of_card.push_back(&versions[i]);
        }
        EXPECT_EQ(next_code(of_card), c.next) << ::testing::PrintToString(c.codes);
    }
}

TEST(BoardResultCodes, ManageOperationsCheckTitlesAndRevisionsFirst) {
    namespace manage = board_result_manage;
    auto args_of = [](const char* text) {
        auto read = board::parse_args<manage::Args>("manage_board_result", text);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : manage::Args{};
    };
    EXPECT_EQ(manage::operation(args_of(R"({"cardId":"s","versionId":"v","action":"rename","expectedRevision":3,"title":"   ","expectedMetadataRevision":1})"), "op").error(),
              "Result title must contain 1\u2013256 characters");
    EXPECT_EQ(manage::operation(args_of(R"({"cardId":"s","versionId":"v","action":"approve","expectedRevision":3,"expectedReviewStatusRevision":0})"), "op").error(),
              "expectedReviewStatusRevision must be a positive revision from read_board_card");
    EXPECT_EQ(manage::operation(args_of(R"({"cardId":"s","versionId":"v","action":"delete","expectedRevision":3})"), "op").value(),
              (nlohmann::json{{"kind", "version.delete"}, {"operation_id", "op"}, {"version_id", "v"}, {"expected_document_revision", 3}}));
    EXPECT_TRUE(manage::operation(args_of(R"({"cardId":"s","versionId":"v","action":"unpin","expectedRevision":3,"expectedRepresentativeRevision":2})"), "op")
                    .value()
                    .at("patch")
                    .at("representative_version_id")
                    .is_null());
    EXPECT_FALSE(board::parse_args<manage::Args>("manage_board_result",
                                                 R"({"cardId":"s","versionId":"v","action":"archive","expectedRevision":3})"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::board_result

namespace tavik::commands::agent_tools::board {
namespace {

TEST_F(TeamBoardTools, ManagingAResultChecksTheCardCommitsAndChecksTheStoredEffect) {
    auto elsewhere = tool("manage_board_result", {{"cardId", "shot-010"}, {"versionId", "ver-3"}, {"action", "pin"},
                                                  {"expectedRevision", 17}, {"expectedRepresentativeRevision", 1}}, "m1");
    EXPECT_EQ(json::parse(elsewhere.result).at("error"), "Result does not belong to this task card");
    auto early = tool("manage_board_result", {{"cardId", "shot-010"}, {"versionId", "ver-1"}, {"action", "pin"},
                                              {"expectedRevision", 17}}, "m2");
    EXPECT_EQ(json::parse(early.result).at("error"),
              "expectedRepresentativeRevision must be a positive revision from read_board_card");
    const json shot = stored_shot("shot-010");
    const std::uint64_t pinned_revision = shot.at("field_revisions").value(
        "representative_version_id", shot.at("entity_revision").get<std::uint64_t>());
    auto pinned = tool("manage_board_result", {{"cardId", "shot-010"}, {"versionId", "ver-1"}, {"action", "pin"},
                                               {"expectedRevision", 17},
                                               {"expectedRepresentativeRevision", pinned_revision}}, "m3");
    ASSERT_FALSE(pinned.is_error) << pinned.result;
    EXPECT_EQ(json::parse(pinned.result).at("applied"), true);
    EXPECT_EQ(stored_shot("shot-010").at("representative_version_id"), "ver-1");
    EXPECT_EQ(changed_events(), 1u);
}

// Result files: resolved through links, then accepted only as this
// Project's own (its folder, its media, its finished renders).
class TeamBoardResults : public TeamBoardTools {
protected:
    void SetUp() override {
        TeamBoardTools::SetUp();
        restore_second_card();
        files_ = test::StandInPublishedFiles::install(stand_in_);
        files_->set_owner_team("team-1");
        root_ = scratch_.path() / "board-results";
        project_ = root_ / "Canvas";
        std::filesystem::create_directories(project_ / ".tavik");
        runtime::block_on([&]() -> runtime::Task<void> {
            auto held = co_await window_->project.project.write();
            held->project_info.file_path = (project_ / ".tavik" / "project.tavik").string();
            types::MediaItem media;
            media.file_path = write("media/interview.mov", "media bytes").string();
            held->media_items.push_back(std::move(media));
        }());
    }
    std::filesystem::path write(const std::string& relative, const std::string& bytes) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void queue_render(const std::filesystem::path& output, bool finished, const std::string& project_text) {
        namespace ex = commands::export_types;
        runtime::block_on([&]() -> runtime::Task<void> {
            auto queue = co_await window_->render.render_queue->lock();
            ex::RenderQueueItem item{.id = utils::Uuid::v4(), .sequence_id = utils::Uuid::v4(),
                                     .output_path = output.string(), .settings = {},
                                     .status = finished ? ex::RenderStatus(ex::render_status::Completed{})
                                                        : ex::RenderStatus(ex::render_status::Pending{})};
            auto id = types::project_model::ProjectId::parse(project_text);
            if (id) queue->item_projects.insert_or_assign(item.id, *id);
            queue->items.push_back(std::move(item));
        }());
    }
    json stored_version(const std::string& id) const {
        const json stored = tracker_->board(project::testing::synced_catalog_names::kProjectText);
        for (const auto& version : stored.at("state").at("versions")) {
            if (version.at("version_id") == id) return version;
        }
        return nullptr;
    }
    std::shared_ptr<test::StandInPublishedFiles> files_;
    std::filesystem::path root_;
    std::filesystem::path project_;
};

TEST_F(TeamBoardResults, FilesOutsideTheProjectAreRefusedBeforeAnyUpload) {
    const auto key = write("home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
    std::filesystem::create_symlink(key, project_ / "notes.txt");
    std::filesystem::create_directory_symlink(root_ / "home", project_ / "home");
    // A render of another project, and one of this project still queued.
    queue_render(write("renders/other.mp4", "other"), true, "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
    queue_render(write("renders/pending.mp4", "pending"), false, project::testing::synced_catalog_names::kProjectText);
    const std::string dotted = (project_ / ".." / "home" / ".ssh" / "id_ed25519").string();
    for (const std::string& path : {key.string(), (project_ / "notes.txt").string(),
                                    (project_ / "home" / ".ssh" / "id_ed25519").string(), dotted,
                                    (root_ / "renders" / "other.mp4").string(),
                                    (root_ / "renders" / "pending.mp4").string(), (project_ / "missing.mov").string()}) {
        auto refused = tool("add_board_result", {{"cardId", "shot-010"}, {"filePath", path}}, "r-" + path);
        EXPECT_EQ(json::parse(refused.result).value("error", refused.result), "Result files must come from this Project")
            << path;
    }
    auto relative = tool("add_board_result", {{"cardId", "shot-010"}, {"filePath", "Canvas/cut.mp4"}}, "r-rel");
    EXPECT_EQ(json::parse(relative.result).at("error"), "Published File source path must be absolute");
    EXPECT_EQ(files_->uploads(), 0u);
    EXPECT_EQ(tracker_->commits_taken(), 0u);
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(TeamBoardResults, ProjectFilesBecomeTheNextResultOnceAndARetryUploadsNothing) {
    const auto render = write("renders/final.mp4", "rendered cut");
    queue_render(render, true, project::testing::synced_catalog_names::kProjectText);
    auto added = tool("add_board_result", {{"cardId", "shot-010"}, {"filePath", render.string()}}, "res-1");
    ASSERT_FALSE(added.is_error) << added.result;
    const json reply = json::parse(added.result);
    const std::string version_id = reply.at("versionId");
    EXPECT_EQ(version_id, operation_id(std::string("res-1"), "result"));
    EXPECT_EQ(reply.at("reviewStatus"), "pending");
    EXPECT_EQ(reply.at("revision"), 18);
    const json stored = stored_version(version_id);
    ASSERT_FALSE(stored.is_null());
    EXPECT_EQ(stored.at("code"), "v3");  // after v001 and v002
    EXPECT_EQ(stored.at("shot_id"), "shot-010");
    EXPECT_EQ(stored.at("published_file_id"), reply.at("publishedFileId"));
    EXPECT_EQ(files_->record(reply.at("publishedFileId")).value("status", ""), "ready");
    EXPECT_EQ(files_->uploads(), 1u);

    auto again = tool("add_board_result", {{"cardId", "shot-010"}, {"filePath", render.string()}}, "res-1");
    ASSERT_FALSE(again.is_error) << again.result;
    EXPECT_EQ(json::parse(again.result),
              (json{{"cardId", "shot-010"}, {"versionId", version_id}, {"publishedFileId", reply.at("publishedFileId")},
                    {"reviewStatus", "pending"}}));
    auto elsewhere = tool("add_board_result", {{"cardId", "shot-020"}, {"filePath", render.string()}}, "res-1");
    EXPECT_EQ(json::parse(elsewhere.result).at("error"), "Result retry belongs to a different task card");
    EXPECT_EQ(files_->uploads(), 1u);
    EXPECT_EQ(tracker_->commits_taken(), 1u);
    EXPECT_EQ(changed_events(), 1u);

    // A file inside the project folder and one of the project's media items.
    auto inside = tool("add_board_result",
                       {{"cardId", "shot-010"}, {"filePath", write("Canvas/stills/frame.png", "png").string()}}, "res-2");
    ASSERT_FALSE(inside.is_error) << inside.result;
    EXPECT_EQ(stored_version(json::parse(inside.result).at("versionId")).at("code"), "v4");
    auto media = tool("add_board_result",
                      {{"cardId", "shot-010"}, {"filePath", (root_ / "media" / "interview.mov").string()}}, "res-3");
    ASSERT_FALSE(media.is_error) << media.result;
    EXPECT_EQ(files_->uploads(), 3u);

    auto committed = tavik::json::from_value<production_contract::ProductionDocumentSnapshot>(
        tracker_->board(project::testing::synced_catalog_names::kProjectText));
    ASSERT_TRUE(committed) << committed.error().to_string();
    const auto validated = committed->validate(project::testing::synced_catalog_names::kProjectText);
    EXPECT_TRUE(validated) << validated.error();
}

// ---- feedback ------------------------------------------------------------------------

TEST(BoardFeedback, BodyPagesCountCharacters) {
    namespace fb = board_feedback_manage;
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "a\u00e9\u20ac";  // 30000 characters, 1 + 2 + 3 bytes each
    struct Row {
        std::uint64_t offset, returned, length;
        json next;
    };
    for (const Row& row : {Row{0, 0, 12000, 12000}, Row{12000, 12000, 12000, 24000}, Row{24000, 24000, 6000, nullptr},
                           Row{50000, 30000, 0, nullptr}}) {
        const json page = fb::text_chunk(body, row.offset);
        EXPECT_EQ(page.at("offset"), row.returned) << row.offset;
        EXPECT_EQ(tavik::utils::utf8_length(page.at("text").get<std::string>()), row.length) << row.offset;
        EXPECT_EQ(page.at("textLength"), 30000);
        EXPECT_EQ(page.at("nextOffset"), row.next) << row.offset;
    }
    EXPECT_TRUE(fb::text_chunk(body, 1).at("text").get<std::string>().starts_with("\u00e9\u20ac"));
    EXPECT_EQ(fb::text_chunk("", 0),
              (json{{"text", ""}, {"offset", 0}, {"textLength", 0}, {"nextOffset", nullptr}}));
}

TEST(BoardFeedback, OperationsCheckTheirArgumentsFirst) {
    namespace fb = board_feedback_manage;
    const auto args = [](json value) {
        json base{{"cardId", "shot-010"}, {"commentId", "note-1"}, {"expectedRevision", 17}};
        base.update(value);
        auto read = parse_args<fb::Args>("manage_board_feedback", base.dump());
        EXPECT_TRUE(read) << read.error();
        return read ? *read : fb::Args{};
    };
    std::vector<std::string> eleven(11, "pf-1");
    struct Row {
        json given;
        std::string error;
    };
    for (const Row& row : {
             Row{{{"action", "edit"}}, "text is required for edit"},
             Row{{{"action", "edit"}, {"text", std::string(100001, 'x')}, {"expectedBodyRevision", 1}},
                 "Note body is too long"},
             Row{{{"action", "edit"}, {"text", "x"}}, "expectedBodyRevision is required from read_board_card"},
             Row{{{"action", "edit"}, {"text", "x"}, {"expectedBodyRevision", 2}, {"attachmentPublishedFileIds", eleven}},
                 "attachment_published_file_ids exceeds 10 entries"},
             Row{{{"action", "delete"}, {"expectedBodyRevision", 0}}, "expectedBodyRevision is required from read_board_card"},
             Row{{{"action", "delete"}, {"expectedBodyRevision", 2}}, "expectedStatusRevision is required from read_board_card"},
             Row{{{"action", "resolve"}}, "expectedStatusRevision is required from read_board_card"},
             Row{{{"action", "react"}, {"active", true}}, "emoji is required for react"},
             Row{{{"action", "react"}, {"emoji", "\U0001F44D"}}, "active is required for react"},
         }) {
        auto built = fb::operation(args(row.given), "op-1");
        ASSERT_FALSE(built) << row.given.dump();
        EXPECT_EQ(built.error(), row.error) << row.given.dump();
    }
    auto edit = fb::operation(args({{"action", "edit"}, {"text", " as given "}, {"expectedBodyRevision", 2},
                                    {"mentionUserIds", {"u-ben"}}}),
                              "op-1");
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(*edit, (json{{"kind", "note.update"}, {"operation_id", "op-1"}, {"note_id", "note-1"},
                           {"body", " as given "}, {"expected_body_revision", 2}, {"mention_user_ids", {"u-ben"}}}));
    auto bad = parse_args<fb::Args>("manage_board_feedback",
                                    json{{"cardId", "c"}, {"commentId", "n"}, {"action", "pin"}, {"expectedRevision", 1}}.dump());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("react"), std::string::npos) << bad.error();
}

class TeamBoardFeedback : public TeamBoardTools {
protected:
    void SetUp() override {
        TeamBoardTools::SetUp();
        restore_second_card();
        files_ = test::StandInPublishedFiles::install(stand_in_);
        files_->set_owner_team("team-1");
    }
    json stored_note(const std::string& id) const {
        const json stored = tracker_->board(project::testing::synced_catalog_names::kProjectText);
        for (const auto& note : stored.at("state").at("notes")) {
            if (note.at("note_id") == id) return note;
        }
        return nullptr;
    }
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()};
    std::shared_ptr<test::StandInPublishedFiles> files_;
};

TEST_F(TeamBoardFeedback, ReadingPagesAttachmentsIntoThePrivateFolder) {
    // The board's note-1 names "pf-1": the first file the stand-in holds.
    const std::string pf = files_->put_ready_file(project::testing::synced_catalog_names::kProjectText, "../../x",
                                                  "attachment bytes");
    ASSERT_EQ(pf, "pf-1");
    auto read = tool("read_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}});
    ASSERT_FALSE(read.is_error) << read.result;
    const json reply = json::parse(read.result);
    EXPECT_EQ(reply.at("text"), "Edge of the matte flickers");
    EXPECT_EQ(reply.at("status"), "resolved");
    EXPECT_EQ(reply.at("bodyRevision"), 2);
    EXPECT_EQ(reply.at("versionId"), "ver-1");
    EXPECT_EQ(reply.at("reactions"), (json{{{"emoji", "\U0001F44D"}, {"count", 2}}, {{"emoji", "\U0001F440"}, {"count", 1}}}));
    ASSERT_EQ(reply.at("attachments").size(), 1u);
    EXPECT_EQ(reply.at("attachments").at(0),
              (json{{"id", "pf-1"}, {"name", "../../x"}, {"contentType", "application/octet-stream"},
                    {"viewed", false}, {"kind", "nonvisual_attachment"}}));
    EXPECT_FALSE(reply.contains("frames"));
    EXPECT_TRUE(reply.at("nextAttachmentOffset").is_null());
    const auto folder = scratch_.path() / "run" / "tavik" / "tavik-agent-feedback-look";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // the download is removed again
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path().parent_path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x"));

    auto missing = tool("read_board_feedback", {{"cardId", "shot-020"}, {"commentId", "note-2"}, {"attachmentOffset", 0}});
    ASSERT_FALSE(missing.is_error) << missing.result;
    EXPECT_EQ(json::parse(missing.result).at("attachments").at(0).at("viewed"), false);
    EXPECT_TRUE(json::parse(missing.result).at("attachments").at(0).contains("error"));
    auto past = tool("read_board_feedback", {{"cardId", "shot-020"}, {"commentId", "note-2"}, {"attachmentOffset", 9}});
    EXPECT_EQ(json::parse(past.result).at("attachments"), json::array());
    auto elsewhere = tool("read_board_feedback", {{"cardId", "shot-020"}, {"commentId", "note-1"}});
    EXPECT_EQ(json::parse(elsewhere.result).at("error"), "Feedback does not belong to this task card");
    EXPECT_EQ(tracker_->commits_taken(), 0u);
}

TEST_F(TeamBoardFeedback, ManagingCommitsOnceAndChecksTheStoredNote) {
    auto resolved = tool("manage_board_feedback", {{"cardId", "shot-020"}, {"commentId", "note-2"}, {"action", "resolve"},
                                                   {"expectedRevision", 17}, {"expectedStatusRevision", 1}}, "f1");
    ASSERT_FALSE(resolved.is_error) << resolved.result;
    EXPECT_EQ(json::parse(resolved.result),
              (json{{"cardId", "shot-020"}, {"commentId", "note-2"}, {"versionId", nullptr}, {"revision", 18},
                    {"applied", true}}));
    EXPECT_EQ(stored_note("note-2").at("status"), "resolved");
    auto edited = tool("manage_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}, {"action", "edit"},
                                                 {"expectedRevision", 18}, {"text", "Matte fixed"},
                                                 {"expectedBodyRevision", 2}, {"mentionUserIds", json::array()}}, "f2");
    ASSERT_FALSE(edited.is_error) << edited.result;
    EXPECT_EQ(stored_note("note-1").at("body"), "Matte fixed");
    EXPECT_EQ(stored_note("note-1").at("mention_user_ids"), json::array());
    auto reacted = tool("manage_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}, {"action", "react"},
                                                  {"expectedRevision", 19}, {"emoji", "\U0001F389"}, {"active", true}}, "f3");
    ASSERT_FALSE(reacted.is_error) << reacted.result;
    auto stale = tool("manage_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}, {"action", "delete"},
                                                {"expectedRevision", 20}, {"expectedBodyRevision", 2},
                                                {"expectedStatusRevision", 2}}, "f4");
    EXPECT_TRUE(stale.is_error) << stale.result;
    EXPECT_FALSE(stored_note("note-1").is_null());
    auto deleted = tool("manage_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}, {"action", "delete"},
                                                  {"expectedRevision", 20}, {"expectedBodyRevision", 3},
                                                  {"expectedStatusRevision", 2}}, "f5");
    ASSERT_FALSE(deleted.is_error) << deleted.result;
    EXPECT_TRUE(stored_note("note-1").is_null());
    EXPECT_EQ(tracker_->commits_taken(), 4u);
    EXPECT_EQ(changed_events(), 4u);
    auto gone = tool("manage_board_feedback", {{"cardId", "shot-010"}, {"commentId", "note-1"}, {"action", "resolve"},
                                               {"expectedRevision", 21}, {"expectedStatusRevision", 2}}, "f6");
    EXPECT_EQ(json::parse(gone.result).at("error"), "Feedback does not belong to this task card");
}

// ---- card media ----------------------------------------------------------------------

ReadBoardCardArgs look_args(json extra) {
    json base{{"cardId", "shot-010"}};
    base.update(extra);
    auto read = parse_args<ReadBoardCardArgs>("read_board_card", base.dump());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : ReadBoardCardArgs{};
}

TEST(BoardMedia, LookMomentsReadTimecodesAtTheVideosRateAndStayInside) {
    struct Row {
        json args;
        double duration, rate, seconds;
        std::string label;
    };
    for (const Row& row : {
             Row{{{"time_tc", "00:00:01:00"}}, 10, 30000.0 / 1001, 1.001, "00:00:01:00"},
             Row{{{"time_tc", " 00:00:01:12 "}}, 10, 24000.0 / 1001, 36 * 1001.0 / 24000, "00:00:01:12"},
             Row{{{"time_tc", "-00:00:01:00"}}, 10, 25, 0, "00:00:00:00"},
             Row{{{"seconds", 99.0}}, 4, 25, 4, "00:00:04:00"},
             Row{{{"seconds", -3.0}}, 4, 25, 0, "00:00:00:00"},
             Row{json::object(), 5, 25, 2.5, "00:00:02:12"},
             Row{json::object(), 25, 0, 12.5, "12.50s"},
             Row{{{"seconds", 2.0}}, std::nan(""), 25, 0, "00:00:00:00"},
             Row{{{"seconds", 3725.0}}, 4000, 1, 3725, "01:02:05:00"},
         }) {
        auto moment = board_media::look_moment(look_args(row.args), row.duration, row.rate);
        ASSERT_TRUE(moment) << row.args.dump() << moment.error();
        EXPECT_NEAR(moment->first, row.seconds, 1e-9) << row.args.dump();
        EXPECT_EQ(moment->second, row.label) << row.args.dump();
    }
    EXPECT_EQ(board_media::look_moment(look_args({{"time_tc", "00:00:01:00"}}), 10, 0).error(),
              "this video has no frame rate to read 00:00:01:00 on");
    EXPECT_FALSE(board_media::look_moment(look_args({{"time_tc", "1:2:3:4:5"}}), 10, 25));
}

// The moment 00:00:01:12 names must be where a real clip of that rate has
// its frame 36 (1 s at the nominal 24 or 30, plus 12), as ffprobe lists it.
TEST(BoardMedia, TimecodesLandOnTheFrameTheClipHas) {
    test::ScratchDir scratch{"board-look"};
    for (const auto& [rate, text] : {std::pair{24000.0 / 1001, std::string("24000/1001")},
                                     std::pair{30000.0 / 1001, std::string("30000/1001")}}) {
        const auto clip = scratch.path() / ("clip-" + std::to_string(static_cast<int>(rate)) + ".mp4");
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            clip, "-f lavfi -i testsrc2=size=64x64:rate=" + text + ":duration=3 -pix_fmt yuv420p -c:v libx264"));
        const std::string command = "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                    clip.string() + "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string listing;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
        ::pclose(pipe);
        std::vector<double> times;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) times.push_back(std::stod(line));
        }
        const int frame = 1 * static_cast<int>(std::lround(rate)) + 12;
        ASSERT_GT(times.size(), static_cast<std::size_t>(frame));
        auto moment = board_media::look_moment(look_args({{"time_tc", "00:00:01:12"}}), 3, rate);
        ASSERT_TRUE(moment) << moment.error();
        EXPECT_NEAR(moment->first, times[frame] - times[0], 0.0005) << text;
        EXPECT_EQ(moment->second, "00:00:01:12") << text;
    }
}

TEST_F(TeamBoardFeedback, LookingAtAnImageAttachmentUploadsOneStill) {
    auto uploads = test::StandInCollabMediaUploads::install(stand_in_);
    const std::string pf = files_->put_ready_file(project::testing::synced_catalog_names::kProjectText,
                                                  "../../frame.png", "png bytes");
    ASSERT_EQ(pf, "pf-1");
    auto read = tool("read_board_card", {{"cardId", "shot-010"}, {"lookAt", {"pf-1", "nope", "pf-2"}}});
    ASSERT_FALSE(read.is_error) << read.result;
    const json reply = json::parse(read.result);
    const json& looked = reply.at("looked");
    ASSERT_EQ(looked.size(), 3u);
    EXPECT_EQ(looked.at(0), (json{{"id", "pf-1"}, {"name", "../../frame.png"}, {"timecode", nullptr}}));
    EXPECT_EQ(looked.at(1), (json{{"id", "nope"}, {"error", "not an attachment or description media of this card"}}));
    EXPECT_TRUE(looked.at(2).contains("error"));  // pf-2 is not on the server
    ASSERT_EQ(reply.at("frames").size(), 1u);
    EXPECT_EQ(reply.at("frames").at(0).at("provenance"), "user_imported");
    EXPECT_FALSE(reply.at("frames").at(0).at("s3_key").get<std::string>().empty());
    EXPECT_EQ(uploads->upload_count(), 1u);
    const auto folder = scratch_.path() / "run" / "tavik" / "tavik-agent-board-look";
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path().parent_path() / "frame.png"));
    auto many = tool("read_board_card", {{"cardId", "shot-010"}, {"lookAt", {"pf-1", "pf-1", "pf-1", "pf-1"}}});
    EXPECT_EQ(json::parse(many.result).at("error"), "lookAt accepts at most 3 ids per read");
    EXPECT_EQ(uploads->upload_count(), 1u);
}

// The fixture's team project has no workspace binding on disk, so the
// analysis context is refused: the refusal stays in that id's entry, no
// upload or description request goes out, and the download is gone.
TEST_F(TeamBoardFeedback, ListeningChecksEachIdAndKeepsFailuresInTheirEntries) {
    auto uploads = test::StandInCollabMediaUploads::install(stand_in_);
    std::size_t asked = 0;
    stand_in_.add_route("POST", "/v0/media/describe", [&asked](const test::HttpRequest&) {
        ++asked;
        return test::json_reply(200, json{{"task_id", "describe-1"}});
    });
    ASSERT_EQ(files_->put_ready_file(project::testing::synced_catalog_names::kProjectText, "take.wav", "RIFF"), "pf-1");
    ASSERT_EQ(files_->put_ready_file(project::testing::synced_catalog_names::kProjectText, "board.png", "png"), "pf-2");
    auto read = tool("read_board_card", {{"cardId", "shot-010"}, {"listenTo", {"pf-1", "pf-2", "nope"}}});
    ASSERT_FALSE(read.is_error) << read.result;
    const json listening = json::parse(read.result).at("listening");
    ASSERT_EQ(listening.size(), 3u);
    EXPECT_EQ(listening.at(0).at("id"), "pf-1");
    EXPECT_FALSE(listening.at(0).value("error", "").empty()) << listening.dump();
    EXPECT_EQ(listening.at(1), (json{{"id", "pf-2"}, {"error", "board.png is not audio or video"}}));
    EXPECT_EQ(listening.at(2), (json{{"id", "nope"}, {"error", "not an attachment or description media of this card"}}));
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(uploads->upload_count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.path() / "run" / "tavik" / "tavik-agent-board-listen"));
    auto many = tool("read_board_card", {{"cardId", "shot-010"}, {"listenTo", {"a", "b", "c", "d"}}});
    EXPECT_EQ(json::parse(many.result).at("error"), "listenTo accepts at most 3 ids per read");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::board
