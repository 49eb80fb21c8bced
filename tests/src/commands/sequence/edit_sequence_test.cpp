// `edit_sequence`'s boundary bound around a stand-in transaction: the
// argument texts in reading order, the reply bytes, the span's fields, the
// answer without a body; the journal's `Edit` entry and command lists.

#include "commands/sequence/edit_sequence.hpp"

#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "utils/log.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence {
namespace {

using Json = nlohmann::json;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kId2 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

Json move_clip() {
    return {{"type", "MoveClip"},
            {"clip_id", kId},
            {"target_track_id", kId2},
            {"target_timeline_in", {{"num", 5}, {"den", 1}}}};
}

std::string invalid(const std::string& key, const std::string& message) {
    return "error:" + Json("invalid args `" + key + "` for command `edit_sequence`: " + message).dump();
}

class EditSequence : public ::testing::Test {
protected:
    void SetUp() override { app_.managed().manage<ipc::ProjectSessionsView>(sessions_); }

    std::string call(ipc::CallBody body, const std::string& label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("edit_sequence", std::move(body), label, &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    // Binds the command around a transaction that keeps what it was given
    // and answers `result`.
    void stand_in(EditResult result) {
        ASSERT_TRUE(bind_edit_sequence(
            dispatcher_, [this, result](EditRequest request, const log::Span& span) -> runtime::Task<Result<EditResult>> {
                span.event(log::Level::info, "stand-in applied");
                seen_.push_back(std::move(request));
                co_return result;
            }));
    }

    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::vector<EditRequest> seen_;
};

TEST_F(EditSequence, ArgumentTexts) {
    stand_in({});
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), invalid("command", "command edit_sequence missing required key command")},
        {Json::array(), invalid("command", "command edit_sequence missing required key command")},
        {{{"command", nullptr}}, invalid("command", "invalid type: null, expected internally tagged enum EditCommand")},
        {{{"command", Json::object()}}, invalid("command", "missing field `type`")},
        {{{"command", move_clip().dump()}},
         invalid("command", "invalid type: string " + Json(move_clip().dump()).dump() +
                                ", expected internally tagged enum EditCommand")},
        // Only the first failure is reported.
        {{{"command", 1}, {"transient", "yes"}},
         invalid("command", "invalid type: integer `1`, expected internally tagged enum EditCommand")},
        {{{"command", move_clip()}, {"transient", "yes"}, {"sequenceId", 3}},
         invalid("transient", "invalid type: string \"yes\", expected a boolean")},
        {{{"command", move_clip()}, {"returnSequence", 1}},
         invalid("returnSequence", "invalid type: integer `1`, expected a boolean")},
        {{{"command", move_clip()}, {"sequenceId", "x"}},
         invalid("sequenceId", "UUID parsing failed: invalid length: expected length 32 for simple format, found 1")},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body.dump());
        const std::string got = call(body);
        if (body.contains("sequenceId") && body["sequenceId"] == "x") {
            EXPECT_TRUE(got.starts_with(invalid("sequenceId", "UUID parsing failed: ").substr(0, 80))) << got;
        } else {
            EXPECT_EQ(got, expected);
        }
    }
    EXPECT_EQ(call(std::vector<std::uint8_t>{1, 2}),
              invalid("command",
                      "command edit_sequence expected a value for key command but the IPC call used a bytes payload"));
    EXPECT_TRUE(seen_.empty());
}

TEST_F(EditSequence, SessionIsReadBeforeTheCommand) {
    stand_in({});
    sessions_->closed_editors.insert("editor-7");
    const std::string got = call(Json{{"command", 1}}, "editor-7");
    EXPECT_EQ(got.find("command`"), std::string::npos) << got;
    EXPECT_TRUE(seen_.empty());
}

TEST_F(EditSequence, ReplyTextAndRequest) {
    EditResult result;
    result.success = true;
    result.affected_clips = {*utils::Uuid::parse(kId)};
    stand_in(result);
    Json alias = {{"type", "SetSubtitleLayerVisible"}, {"document_id", kId}, {"file_id", kId},
                  {"layer_id", kId2}, {"visible", true}};
    const std::string got = call(Json{{"command", alias}, {"transient", false}, {"sequenceId", kId2}});
    EXPECT_EQ(got, std::string(R"(json:{"success":true,"sequence":null,"affected_clips":[")") + kId + "\"]}");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(edit::kind_name(seen_[0].command), "SetCaptionLayerVisible");
    EXPECT_EQ(seen_[0].transient, std::optional<bool>(false));
    EXPECT_FALSE(seen_[0].return_sequence);
    EXPECT_EQ(seen_[0].sequence_id, utils::Uuid::parse(kId2));
    EXPECT_TRUE(seen_[0].session);
}

TEST_F(EditSequence, ReplyKeysWhenPresent) {
    EditResult result;
    result.success = true;
    result.sequence_revision = 4;
    result.media_items = std::vector<types::MediaItem>{};
    result.delta = SequenceTracksDelta{*utils::Uuid::parse(kId), 3, 4, {}, {}};
    EXPECT_EQ(*write_edit_result(result),
              std::string(R"({"success":true,"sequence":null,"sequence_revision":4,"affected_clips":[],"media_items":[],"delta":{"sequence_id":")") +
                  kId + R"(","base_revision":3,"revision":4,"tracks":[]}})");
}

TEST_F(EditSequence, SpanCarriesTheFourFields) {
    stand_in({});
    log::Capture capture;
    call(Json{{"command", move_clip()}, {"returnSequence", true}});
    const auto opened = capture.with_message("edit_sequence");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].level, log::Level::info);
    EXPECT_EQ(opened[0].target, "tavik_app_lib::commands::sequence");
    EXPECT_EQ(opened[0].field("command"),
              std::string("MoveClip { clip_id: ") + kId + ", target_track_id: " + kId2 +
                  ", target_timeline_in: Time { num: 5, den: 1 } }");
    EXPECT_EQ(opened[0].field("transient"), "None");
    EXPECT_EQ(opened[0].field("return_sequence"), "Some(true)");
    EXPECT_EQ(opened[0].field("sequence_id"), "None");
    const auto inner = capture.with_message("stand-in applied");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].field("return_sequence"), "Some(true)");
    EXPECT_EQ(inner[0].field("command"), opened[0].field("command"));

    // A refused argument opens no span.
    log::Capture refused;
    call(Json{{"command", Json::object()}});
    EXPECT_TRUE(refused.with_message("edit_sequence").empty());
}

TEST_F(EditSequence, WithoutATransactionTheBoundaryAnswersNotAvailable) {
    ASSERT_TRUE(bind_edit_sequence(dispatcher_, nullptr));
    const std::string got = call(Json{{"command", move_clip()}});
    EXPECT_TRUE(got.starts_with("error:")) << got;
    EXPECT_NE(got.find("command `edit_sequence` is not available yet: "), std::string::npos) << got;
}

TEST(TimelineEditEntry, WrittenAndReadBack) {
    TimelineEdit entry;
    entry.id = *utils::Uuid::parse(kId);
    entry.sequence_id = *utils::Uuid::parse(kId2);
    entry.action = state::edit_action(*edit::read_edit_command(
        {{"type", "AddSubtitleCue"}, {"document_id", kId}, {"file_id", kId}, {"layer_id", kId},
         {"start", {{"num", 1}, {"den", 1}}}, {"end", {{"num", 2}, {"den", 1}}}, {"text", "hi"}}));
    const Json written = *write_timeline_edit(entry);
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "id", "sequence_id", "type"}));
    EXPECT_EQ(written["type"], "Edit");
    EXPECT_EQ(written["command"]["type"], "AddCaptionCue");

    auto back = read_timeline_edit(written);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->id, entry.id);
    EXPECT_EQ(*write_timeline_edit(*back), written);

    // The journal's route also takes the kind by its position.
    Json by_position = written;
    by_position["command"]["type"] = 71;
    auto positional = read_timeline_edit(by_position);
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(edit::kind_name(*std::get<state::timeline_action::Edit>(positional->action).command),
              "AddCaptionCue");
    by_position["command"]["type"] = 168;
    EXPECT_EQ(read_timeline_edit(by_position).error().message(),
              "invalid value: integer `168`, expected variant index 0 <= i < 168");
}

TEST(TimelineEditEntry, ChangedCopyLeavesTheOriginal) {
    TimelineEdit entry;
    entry.action = state::edit_action(*edit::read_edit_command(move_clip()));
    const Json before = *write_timeline_edit(entry);
    TimelineEdit copy = entry;
    std::get<edit::MoveClip>(*std::get<state::timeline_action::Edit>(copy.action).command).target_timeline_in =
        types::Time{9, 1};
    EXPECT_EQ(*write_timeline_edit(entry), before);
    EXPECT_NE(*write_timeline_edit(copy), before);
}

TEST(CommandLists, UnderAKeyAndAsArrays) {
    Json record = {{"commands", 1}, {"lost", nullptr}};
    const std::vector<edit::EditCommand> commands = {*edit::read_edit_command(move_clip()),
                                                     edit::EditCommand(edit::EndGroup{})};
    auto list = write_command_list(commands);
    ASSERT_TRUE(list);
    record["commands"] = *list;
    EXPECT_EQ(record.dump(), std::string(R"({"commands":[{"clip_id":")") + kId +
                                 R"(","target_timeline_in":{"den":1,"num":5},"target_track_id":")" + kId2 +
                                 R"(","type":"MoveClip"},{"type":"EndGroup"}],"lost":null})");
    ASSERT_TRUE(write_command_under(record, "lost", commands[1]));
    EXPECT_EQ(record["lost"], Json({{"type", "EndGroup"}}));

    edit::SetMasterVolume nan;
    nan.volume = std::nan("");
    const std::vector<edit::EditCommand> bad = {commands[0], edit::EditCommand(nan)};
    EXPECT_FALSE(write_command_list(bad));
    EXPECT_FALSE(write_command_under(record, "lost", bad[1]));
    EXPECT_EQ(record["lost"], Json({{"type", "EndGroup"}}));  // nothing stored
}

}  // namespace
}  // namespace tavik::commands::sequence
