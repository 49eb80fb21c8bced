#include "commands/server/feedback_commands.hpp"

#include <filesystem>

#include "server/feedback_outbox.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::testing {
namespace {

class FeedbackCommands : public ServerCommandFixture {
public:
    void SetUp() override { start(&register_feedback_commands); }
    std::filesystem::path journal() const { return scratch_.path() / "data" / "tavik" / "error-reports-v1"; }
    std::size_t journal_files() const {
        auto files = server::feedback_outbox::paths_at(journal());
        return files ? files->size() : 0;
    }
};

TEST_F(FeedbackCommands, WhatGoesThroughTheJournalAndWhatIsPostedDirectly) {
    struct Case {
        nlohmann::json args;
        const char* answer;  // nullptr: null
        std::size_t posted;  // feedback bodies the server has seen after the call
    };
    const std::string id = utils::Uuid::v4().to_simple_string();
    const std::vector<Case> cases{
        {{{"input", {{"kind", "bug"}, {"message", "hi"}}}, {"persistNative", true}}, nullptr, 1},
        {{{"input", {{"kind", "Error_report"}}}}, nullptr, 2},
        {{{"input", {{"kind", "error_report"}}}, {"persistNative", false}}, nullptr, 3},
        {{{"input", {{"kind", "error_report"}}}}, "serialization error: error report has no incident ID", 3},
        {{{"input", {{"kind", "error_report"}, {"incident_id", id}}}, {"coalesce", true}}, nullptr, 4},
        // Accepted earlier in this process: answered from memory.
        {{{"input", {{"kind", "error_report"}, {"incident_id", id}}}}, nullptr, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("feedback_submit", c.args), c.answer ? error(c.answer) : "json:null") << c.args.dump();
        EXPECT_EQ(stand_in_.feedback().size(), c.posted) << c.args.dump();
        EXPECT_EQ(journal_files(), 0u) << "nothing stays behind";
    }
    EXPECT_EQ(stand_in_.feedback()[0], (nlohmann::json{{"kind", "bug"}, {"message", "hi"}, {"category", ""},
                                                       {"context", nlohmann::json::object()}}));
}

TEST_F(FeedbackCommands, RefusedArgumentsSendNothing) {
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"input", {{"kind", "bug"}}}, {"coalesce", "yes"}},
                                       nlohmann::json{{"input", 5}}}) {
        EXPECT_TRUE(call("feedback_submit", args).starts_with("error:")) << args.dump();
    }
    EXPECT_TRUE(stand_in_.feedback().empty());
}

TEST_F(FeedbackCommands, FlushSendsWhatTheJournalHolds) {
    EXPECT_EQ(call("feedback_outbox_flush"), answered({{"accepted", nlohmann::json::array()}, {"rejected", nlohmann::json::array()}}))
        << "no journal folder yet";
    const std::string id = utils::Uuid::v4().to_simple_string();
    stand_in_.script("POST", "/v0/feedback", {test::json_reply(503, {{"detail", "busy"}})});
    EXPECT_EQ(call("feedback_submit", {{"input", {{"kind", "error_report"}, {"incident_id", id}}}}),
              error(R"(unexpected status 503: {"detail":"busy"})"));
    EXPECT_EQ(journal_files(), 1u) << "kept for the next flush";
    EXPECT_EQ(call("feedback_outbox_flush"), answered({{"accepted", {id}}, {"rejected", nlohmann::json::array()}}));
    EXPECT_EQ(journal_files(), 0u);
    EXPECT_EQ(requests("POST", "/v0/feedback").size(), 2u) << "the refused send and the flush";
}

}  // namespace
}  // namespace tavik::commands::testing
