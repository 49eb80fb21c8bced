// The edit command reference the agent reads: the listing, the schemas of
// asked commands with times as timecode texts, names resolved or answered
// with the closest ones; the command schema and the shown schemas checked by
// ajv 8 (tests/support/mcp, installed by scripts/setup); and the tool
// through the dispatcher.

#include "agent/tools/edit_command_reference.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/edit_schema.hpp"
#include "agent/tools/edit_timecodes.hpp"
#include "edit/edit_command.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::edit_reference {
namespace {

using nlohmann::json;

json answer_of(const std::vector<std::string>& asked) {
    auto answer = edit_command_reference(asked);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().to_string());
    return answer ? json::parse(*answer) : json();
}

std::string refusal_of(const std::vector<std::string>& asked) {
    auto answer = edit_command_reference(asked);
    EXPECT_FALSE(answer.has_value());
    if (answer) return {};
    EXPECT_NE(answer.error().as<error_kind::AgentToolRejected>(), nullptr);
    return answer.error().to_string();
}

const json kTimeAsText = {{"description", edit_timecodes::time_note()}, {"type", "string"}};

TEST(EditCommandReference, ListsEveryEditTheAgentMaySend) {
    EXPECT_EQ(edit_timecodes::time_note().size(), 369U);
    const json listing = answer_of({});
    const json& lines = listing.at("commands");
    ASSERT_EQ(lines.size(), 156U);
    EXPECT_EQ(lines[0], "AddClip");
    std::size_t line = 0;
    for (const auto& variant : edit_schema::command_schema().at("oneOf")) {
        const std::string name = edit_schema::kind_of(variant);
        if (edit_schema::is_undo_only(name)) continue;
        const std::string text = lines.at(line++).get<std::string>();
        EXPECT_TRUE(text == name || text.starts_with(name + " — ")) << text;
    }
    EXPECT_EQ(listing.at("next"),
              "edit_command_reference {types:[...]} for their fields, then edit_timeline {commands:[...]}");
    EXPECT_EQ(listing.at("time"), edit_timecodes::time_note());
    EXPECT_EQ(*edit_command_reference({}), listing.dump());
}

TEST(EditCommandReference, AskedCommandsShowTimesAsTimecodes) {
    const json one = answer_of({"AddClip", "addclips"});
    ASSERT_EQ(one.at("commands").size(), 1U);  // the second resolves to the first
    const json& entry = one.at("commands")[0];
    EXPECT_EQ(entry.at("type"), "AddClip");
    EXPECT_FALSE(entry.contains("asked"));
    EXPECT_FALSE(one.contains("unknown"));
    EXPECT_EQ(entry.at("schema").at("properties").at("timeline_in"), kTimeAsText);
    EXPECT_EQ(entry.at("schema").at("properties").at("clip_id").at("anyOf")[1].at("format"), "uuid");
    // The shared schema is untouched.
    EXPECT_NE(edit_schema::variant_schema("AddClip")->at("properties").at("timeline_in"), kTimeAsText);

    const json plural = answer_of({"addclips"});
    EXPECT_EQ(plural.at("commands")[0].at("type"), "AddClip");
    EXPECT_EQ(plural.at("commands")[0].at("asked"), "addclips");

    // A number-or-null seconds field becomes a plain text field.
    const json freeze = answer_of({"SetFreezeFrame", "MoveClpi"});
    EXPECT_EQ(freeze.at("commands")[0].at("schema").at("properties").at("freeze_at").at("anyOf")[1], kTimeAsText);
    ASSERT_EQ(freeze.at("unknown").size(), 1U);
    EXPECT_EQ(freeze.at("unknown")[0].at("type"), "MoveClpi");
    EXPECT_EQ(freeze.at("unknown")[0].at("closest")[0], "MoveClip");
    // Members in bytewise key order.
    EXPECT_EQ(freeze.dump().find("{\"commands\":"), 0U);
}

TEST(EditCommandReference, RefusalsAndNamesNotFound) {
    EXPECT_EQ(refusal_of(std::vector<std::string>(13, "AddClip")),
              "Agent tool rejected: name at most 12 types per call");
    // Undo-only steps are never found, not even by their exact name.
    const std::string end_group = refusal_of({"EndGroup"});
    EXPECT_TRUE(end_group.starts_with("Agent tool rejected: no edit is called \"EndGroup\" (closest: ")) << end_group;
    EXPECT_TRUE(end_group.ends_with("); edit_command_reference without types lists every edit")) << end_group;
    EXPECT_EQ(end_group.find("EndGroup", 50), std::string::npos) << end_group;
    // A stem within two letters of two variants (SetTextStroke and
    // SetTextStrokes) is not found.
    const std::string two = refusal_of({"settextstroke", "qq\"x"});
    EXPECT_NE(two.find("\"settextstroke\" (closest: SetTextStroke, SetTextStrokes, "), std::string::npos) << two;
    EXPECT_NE(two.find("; \"qq\\\"x\" (closest: "), std::string::npos) << two;
}

TEST(EditCommandReference, SummariesAndVariantNames) {
    EXPECT_EQ(edit_schema::about(json{{"description", "  Moves a clip. To another track. "}}), "Moves a clip");
    EXPECT_EQ(edit_schema::about(json{{"description", "Ends without a blank after the period."}}),
              "Ends without a blank after the period.");
    EXPECT_EQ(edit_schema::about(json::object()), "");
    // 160 characters, not bytes.
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "é";
    std::string cut;
    for (int i = 0; i < 160; ++i) cut += "é";
    EXPECT_EQ(edit_schema::about(json{{"description", long_text}}), cut);

    const json tagged = {{"properties", {{"type", {{"enum", {"MoveClip"}}}}}}};
    EXPECT_EQ(edit_schema::kind_of(tagged), "MoveClip");
    EXPECT_EQ(edit_schema::kind_of(json{{"allOf", {json::object(), {{"allOf", {tagged}}}}}}), "MoveClip");
    EXPECT_EQ(edit_schema::kind_of(json{{"properties", {{"type", {{"enum", {3}}}}}}}), "");
    EXPECT_EQ(edit_schema::variant_schema("MoveClip")->at("required")[0], "type");
    EXPECT_EQ(edit_schema::variant_schema("moveclip"), nullptr);
    for (const char* step : {"BeginGroup", "RestoreCaptionLayer", "RestoreClips"}) EXPECT_TRUE(edit_schema::is_undo_only(step));
    for (const char* name : {"RestoreClip", "endgroup", "AddClip"}) EXPECT_FALSE(edit_schema::is_undo_only(name));
}

TEST(EditCommandReference, ToolThroughTheDispatcher) {
    auto call = [](std::string args) {
        ToolCall c;
        c.name = "edit_command_reference";
        c.args = std::move(args);
        return runtime::block_on(dispatch_tool(std::move(c)));
    };
    const ToolOutcome listed = call("{}");
    EXPECT_FALSE(listed.is_error);
    EXPECT_EQ(json::parse(listed.result).at("commands").size(), 156U);
    EXPECT_EQ(call("").result, listed.result);
    EXPECT_EQ(call("{\"types\":[]}").result, listed.result);
    const ToolOutcome asked = call("{\"types\":[\"SlipClip\"]}");
    EXPECT_FALSE(asked.is_error);
    EXPECT_EQ(json::parse(asked.result).at("commands")[0].at("type"), "SlipClip");
    const ToolOutcome typo = call("{\"type\":[\"SlipClip\"]}");
    EXPECT_TRUE(typo.is_error);
    EXPECT_TRUE(json::parse(typo.result).at("error").get<std::string>().starts_with(
        "invalid args for edit_command_reference: "))
        << typo.result;
    const ToolOutcome refused = call("{\"types\":[\"EndGroup\"]}");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(json::parse(refused.result).at("code"), "AgentToolRejected");
}

// ---- ajv -------------------------------------------------------------------

std::string ajv_counts(const json& schema, const std::vector<json>& good, const std::vector<json>& bad) {
    tavik::test::ScratchDir dir("edit-reference-ajv");
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };
    std::ofstream(path("schema.json")) << schema.dump();
    {
        std::ofstream out(path("good.jsonl"));
        for (const json& g : good) out << g.dump() << "\n";
    }
    {
        std::ofstream out(path("bad.jsonl"));
        for (const json& b : bad) out << b.dump() << "\n";
    }
    using tavik::test::shell_quote;
    const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/validate_schema.mjs";
    const std::string command = "node " + shell_quote(script) + " " + shell_quote(path("schema.json")) + " " +
                                shell_quote(path("good.jsonl")) + " " + shell_quote(path("bad.jsonl")) + " 2>&1";
    // The whole output, failures included, so that a refusal shows why.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "node did not start";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return status == 0 ? out : "node failed (" + std::to_string(status) + "): " + out.substr(0, 4000);
}

// Every kind as the codec writes it validates against the command schema;
// each with a required field dropped does not.
TEST(EditCommandSchemaAjv, WrittenCommandsValidate) {
    const json& schema = edit_schema::command_schema();
    std::vector<json> good;
    std::vector<json> bad;
    for (std::size_t i = 0; i < edit::kKindCount; ++i) {
        const json written = *edit::write_edit_command(edit::default_command(i));
        good.push_back(written);
        for (const auto& key : schema.at("oneOf")[i].at("required")) {
            if (key == "type") continue;
            json dropped = written;
            dropped.erase(key.get<std::string>());
            bad.push_back(std::move(dropped));
        }
    }
    bad.push_back(json{{"type", "NoSuchEdit"}});
    EXPECT_EQ(ajv_counts(schema, good, bad), std::to_string(good.size()) + " " + std::to_string(good.size()) + " " +
                                                 std::to_string(bad.size()) + " " + std::to_string(bad.size()) + "\n");
}

// The schemas the agent is shown take timecode texts where times go, and
// refuse the stored Time objects.
TEST(EditCommandSchemaAjv, ShownSchemasAskForTimecodes) {
    const json answer = answer_of({"AddClip", "SlipClip", "SetFreezeFrame", "MoveClip"});
    json shown = {{"$schema", "http://json-schema.org/draft-07/schema#"},
                  {"oneOf", json::array()},
                  {"definitions", answer.at("definitions")}};
    for (const auto& entry : answer.at("commands")) shown["oneOf"].push_back(entry.at("schema"));
    const std::string id = "00000000-0000-4000-8000-00000000000a";
    const std::vector<json> good = {
        {{"type", "AddClip"}, {"track_id", id}, {"media_ref", id}, {"timeline_in", "00:00:01:00"},
         {"source_in", "0"}, {"source_out", "00:00:02:00"}, {"insert_mode", "Overwrite"}},
        {{"type", "SlipClip"}, {"clip_id", id}, {"delta", "-00:00:00:05"}},
        {{"type", "SetFreezeFrame"}, {"clip_id", id}, {"freeze_at", "00:00:02:12"}},
        {{"type", "SetFreezeFrame"}, {"clip_id", id}, {"freeze_at", nullptr}},
        {{"type", "MoveClip"}, {"clip_id", id}, {"target_track_id", id}, {"target_timeline_in", "00:01:00:00"}},
    };
    const std::vector<json> bad = {
        {{"type", "SlipClip"}, {"clip_id", id}, {"delta", {{"num", 1}, {"den", 5}}}},
        {{"type", "SetFreezeFrame"}, {"clip_id", id}, {"freeze_at", 2.5}},
        {{"type", "MoveClip"}, {"clip_id", id}, {"target_track_id", id}},
    };
    EXPECT_EQ(ajv_counts(shown, good, bad), "5 5 3 3\n");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::edit_reference
