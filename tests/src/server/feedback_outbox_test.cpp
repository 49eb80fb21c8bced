#include "server/feedback_outbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "server/client.hpp"
#include "support/product_server_stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::feedback_outbox {
namespace {

std::string fresh_id() { return utils::Uuid::v4().to_simple_string(); }

FeedbackInput report(std::string message, std::optional<std::string> id = fresh_id()) {
    FeedbackInput input;
    input.kind = "error_report";
    input.message = std::move(message);
    input.context["event"] = "export";
    input.incident_id = std::move(id);
    return input;
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FeedbackOutbox, OnlyCanonicalVersionFourIdsNameAReport) {
    struct Case {
        std::optional<std::string> id;
        const char* error;  // nullptr: accepted
    };
    for (const Case& c : {Case{std::nullopt, "error report has no incident ID"},
                          Case{"not-a-uuid", "error report has an invalid incident ID"},
                          Case{"8C2F0A6E1D3B4C5A9E7F60123456789A", "error report has a noncanonical incident ID"},
                          Case{"8c2f0a6e-1d3b-4c5a-9e7f-60123456789a", "error report has a noncanonical incident ID"},
                          Case{"8c2f0a6e1d3b1c5a9e7f60123456789a", "error report has a noncanonical incident ID"},
                          Case{"8c2f0a6e1d3b4c5a9e7f60123456789a", nullptr}}) {
        auto path = report_path("/j", report("m", c.id));
        if (c.error == nullptr) {
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, fs::path("/j/8c2f0a6e1d3b4c5a9e7f60123456789a.json"));
        } else {
            ASSERT_FALSE(path) << c.id.value_or("none");
            EXPECT_EQ(path.error().to_string(), std::string("serialization error: ") + c.error);
        }
    }
}

TEST(FeedbackOutbox, SignaturesFoldVariablePartsOfTheMessage) {
    struct Case {
        std::string message;
        std::string expected;  // the normalised message
    };
    const std::vector<Case> cases{
        {"Export failed after 3 tries (job 1a2b3c4d5e6f)", "Export failed after # tries (job #hex)"},
        {"xyz12345678", "xyz#"},
        {"order 1234567890", "order #hex"},
        {"v1.2.3", "v#.#.#"},
        {"id deadbeef1", "id #hex"},
        {"deadbeefg", "deadbeefg"},
        {"abc12345678", "#hex"},
        {"see HTTPS://x.example/a?b=1\tb", "see #url\tb"},
        {"see http://a\u00a0b", "see #url\u00a0b"},
        {"é 42", "é #"},
    };
    for (const Case& c : cases) {
        FeedbackInput input{.kind = "error_report", .message = c.message};
        input.context["event"] = "export";
        input.context["tool_name"] = "render";
        EXPECT_EQ(signature(input), "export|render|" + c.expected) << c.message;
    }
    FeedbackInput long_one{.kind = "error_report", .message = std::string(10000, 'z')};
    EXPECT_EQ(signature(long_one), "||" + std::string(238, 'z'));
    FeedbackInput fallback{.kind = "error_report"};
    fallback.context["event"] = 5;
    fallback.context["source"] = "s";
    fallback.context["command"] = "cmd";
    EXPECT_EQ(signature(fallback), "|cmd|") << "a non-string event does not fall back to source";
    FeedbackInput wide{.kind = "error_report", .message = std::string(300, 'x')};
    wide.context["event"] = std::string(250, 'e');
    EXPECT_EQ(signature(wide), std::string(240, 'e'));
}

TEST(FeedbackOutbox, RecordsReadTheirDefaultsAndWriteInOrder) {
    auto record = json::from_text<Record>(R"({"kind":"error_report","incident_id":"x","_outbox_coalesce":true})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->attempts, 1u) << "a record without a count was attempted";
    EXPECT_TRUE(record->coalesce);
    record->rejection_status = 409;
    EXPECT_EQ(*json::to_text(*record),
              R"({"kind":"error_report","message":"","category":"","context":{},"incident_id":"x",)"
              R"("_outbox_attempts":1,"_outbox_quarantined":false,"_outbox_coalesce":true,"_outbox_rejection_status":409})");
    EXPECT_FALSE(json::from_text<Record>(R"({"kind":"error_report","_outbox_attempts":1,"_outbox_attempts":2})"));
}

TEST(FeedbackOutbox, TheOutcomeMemoryForgetsAcceptedOnesFirst) {
    const auto fill = [](OutcomeMemory& memory, bool accepted_first) {
        for (int i = 0; i <= 100; ++i) {
            std::expected<void, ServerError> result;
            if (!(accepted_first && i == 0)) result = std::unexpected(ServerError::bad_status(409, ""));
            remember_result(memory, "/j/" + std::to_string(i) + ".json", result);
        }
    };
    OutcomeMemory mixed;
    fill(mixed, true);
    EXPECT_EQ(mixed.entries.size(), 100u);
    EXPECT_EQ(cached_outcome(mixed, "/j/0.json"), std::nullopt) << "the one accepted entry went first";
    EXPECT_EQ(cached_outcome(mixed, "/j/1.json"), (TerminalOutcome{false, 409}));
    OutcomeMemory rejected;
    fill(rejected, false);
    EXPECT_EQ(cached_outcome(rejected, "/j/0.json"), std::nullopt);
    EXPECT_TRUE(cached_outcome(rejected, "/j/100.json"));
    remember_result(rejected, "/j/x.json", std::unexpected(ServerError::network("down")));
    EXPECT_EQ(cached_outcome(rejected, "/j/x.json"), std::nullopt) << "retryable failures are not remembered";
}

// The journal against the stand-in's /v0/feedback, which answers from a
// script and acknowledges incidents by default.
class JournalTest : public ::testing::Test {
public:
    void SetUp() override {
        stand_in_.add_route("POST", "/v0/feedback", [this](const test::HttpRequest& request) {
            std::lock_guard lock(mutex_);
            posted_.push_back(request.body);
            test::HttpReply reply;
            reply.content_type = "application/json";
            if (!script_.empty()) {
                reply.status = script_.front();
                script_.pop_front();
            }
            auto sent = nlohmann::json::parse(request.body);
            reply.body = nlohmann::json{{"ok", true}, {"id", sent.value("incident_id", "")}}.dump();
            return reply;
        });
        auto client = TavikServerClient::create(ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<TavikServerClient>(std::move(*client));
    }
    void answer(std::initializer_list<int> statuses) {
        std::lock_guard lock(mutex_);
        script_.insert(script_.end(), statuses);
    }
    std::vector<std::string> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::expected<void, ServerError> submit(FeedbackInput input, bool coalesce = false) {
        return runtime::block_on(submit_coalescing_at(dir(), *client_, std::move(input), coalesce));
    }
    std::expected<FlushOutcome, ServerError> flush() { return runtime::block_on(flush_at(dir(), *client_)); }
    fs::path dir() const { return scratch_.path() / "error-reports-v1"; }
    fs::path file_of(const FeedbackInput& input) const { return *report_path(dir(), input); }
    Record stored(const FeedbackInput& input) const { return *read_record(file_of(input)); }
    void keep(const FeedbackInput& input, std::uint64_t attempts, bool coalesce = false) {
        Record record;
        static_cast<FeedbackInput&>(record) = input;
        record.attempts = attempts;
        record.coalesce = coalesce;
        if (coalesce) record.context["occurrences"] = std::uint64_t{1};
        ASSERT_TRUE(runtime::block_on(save_record(dir(), file_of(input), record)));
    }

    test::ScratchDir scratch_{"outbox"};
    test::ProductServerStandIn stand_in_;
    std::shared_ptr<TavikServerClient> client_;
    std::mutex mutex_;
    std::deque<int> script_;
    std::vector<std::string> posted_;
};

TEST_F(JournalTest, AcceptedReportsLeaveTheJournalAndAreRemembered) {
    const auto input = report("crash 1");
    ASSERT_TRUE(submit(input));
    EXPECT_FALSE(fs::exists(file_of(input)));
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posted()[0]), nlohmann::json::parse(*json::to_text(input)))
        << "the report goes out as the page gave it";
    ASSERT_TRUE(submit(input));
    EXPECT_EQ(posted().size(), 1u) << "a remembered acceptance sends nothing";
}

TEST_F(JournalTest, TerminalRefusalsQuarantineAndFlushListsThemEveryTime) {
    const auto input = report("bad one");
    answer({422});
    auto refused = submit(input);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_status(422));
    const Record kept = stored(input);
    EXPECT_TRUE(kept.quarantined);
    EXPECT_EQ(kept.rejection_status, 422);
    EXPECT_EQ(kept.attempts, 1u);
    struct stat info {};
    ASSERT_EQ(::stat(file_of(input).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto again = submit(input);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "unexpected status 422: error report is quarantined");
    for (int i = 0; i < 2; ++i) {
        auto flushed = flush();
        ASSERT_TRUE(flushed);
        EXPECT_EQ(flushed->rejected, std::vector<std::string>{*input.incident_id});
        EXPECT_TRUE(flushed->accepted.empty());
    }
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(JournalTest, AFlushStopsAtTheFirstRetryableFailure) {
    std::vector<FeedbackInput> inputs{report("a", "10000000000040008000000000000001"),
                                      report("b", "20000000000040008000000000000002"),
                                      report("c", "30000000000040008000000000000003")};
    for (const auto& input : inputs) keep(input, 1);
    answer({200, 500});
    auto flushed = flush();
    ASSERT_TRUE(flushed) << flushed.error().to_string();
    EXPECT_EQ(flushed->accepted, std::vector<std::string>{*inputs[0].incident_id});
    EXPECT_TRUE(flushed->rejected.empty());
    EXPECT_FALSE(fs::exists(file_of(inputs[0])));
    EXPECT_EQ(stored(inputs[1]).attempts, 2u) << "one more counted attempt";
    EXPECT_EQ(stored(inputs[2]).attempts, 1u) << "never attempted by this flush";
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_EQ(*json::to_text(*flushed), R"({"accepted":[")" + *inputs[0].incident_id + R"("],"rejected":[]})");
}

TEST_F(JournalTest, RepeatsFoldIntoAnUnsentRecordOrWaitBehindAnAttemptedOne) {
    // Never attempted (a run that stopped before sending): repeats fold in.
    const auto first = report("Render failed at frame 120");
    keep(first, 0, true);
    answer({500});
    auto folded = submit(report("Render failed at frame 999"), true);
    ASSERT_FALSE(folded);
    EXPECT_EQ(folded.error().kind, ServerError::Kind::BadStatus);
    ASSERT_EQ(posted().size(), 1u);
    const auto sent = nlohmann::json::parse(posted()[0]);
    EXPECT_EQ(sent["incident_id"], *first.incident_id) << "the folded record went out";
    EXPECT_EQ(sent["context"]["occurrences"], 2);
    EXPECT_EQ(stored(first).attempts, 1u);

    // Now attempted: a fresh repeat is kept quietly and waits.
    const auto repeat = report("Render failed at frame 7");
    auto queued = submit(repeat, true);
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().to_string(), "network error: error report queued for retry");
    EXPECT_EQ(posted().size(), 1u);
    const Record waiting = stored(repeat);
    EXPECT_EQ(waiting.notify, false);
    EXPECT_EQ(waiting.attempts, 0u);
    EXPECT_EQ(waiting.context.at("occurrences"), 1);
}

TEST_F(JournalTest, TheJournalKeepsItsLimits) {
    // 100 plain records, one quarantined and one unreadable file among them.
    std::vector<FeedbackInput> kept;
    for (int i = 0; i < 99; ++i) {
        kept.push_back(report("r" + std::to_string(i)));
        keep(kept.back(), 1);
    }
    const fs::path junk = dir() / "00000000000040008000000000000000.json";
    write_text(junk, "not json");
    // One more of each class 3 must still fit after the unreadable file goes.
    const auto fresh = report("one more");
    answer({500});
    EXPECT_FALSE(submit(fresh));
    EXPECT_FALSE(fs::exists(junk)) << "the unreadable file is evicted first";
    auto files = paths_at(dir());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 100u);

    const auto huge = report(std::string(300'000, 'x'));
    auto refused = submit(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "serialization error: error report exceeds journal byte limit");
    EXPECT_EQ(posted().size(), 1u) << "nothing posted for a report too large to keep";

    auto plain = json::from_text<FeedbackInput>(R"({"kind":"error_report"})");
    auto missing = submit(*plain);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "serialization error: error report has no incident ID");
}

TEST_F(JournalTest, MismatchedFilesAreNotRecords) {
    const auto input = report("x");
    keep(input, 1);
    const fs::path other = dir() / (fresh_id() + ".json");
    fs::copy_file(file_of(input), other);
    auto read = read_record(other);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "serialization error: error report has mismatched identity");
    write_text(dir() / "notes.txt", "ignored");
    EXPECT_EQ(paths_at(dir())->size(), 2u);
    EXPECT_TRUE(paths_at(scratch_.path() / "nowhere")->empty());
}

}  // namespace
}  // namespace tavik::server::feedback_outbox
