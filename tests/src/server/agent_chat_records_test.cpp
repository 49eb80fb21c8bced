// The editor context and attachment records of a chat turn: read from the
// page's parsed value, written back to the server byte for byte, with each
// record's own rules for missing, null and omitted members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/agent_chat.hpp"
#include "server/agent_chat_records.hpp"

namespace tavik::server::agent {
namespace {

// `out` is the compact text the record writes back, or empty when reading
// fails; `error` is a piece of the failure's message.
struct RecordCase {
    const char* in;
    const char* out;
    const char* error = "";
};

template <class T>
void check_cases(const std::vector<RecordCase>& cases) {
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.in);
        const nlohmann::json value = nlohmann::json::parse(c.in);
        auto read = json::from_value<T>(value);
        if (std::string(c.out).empty()) {
            ASSERT_FALSE(read) << json::to_text(*read).value_or("?");
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << read.error().to_string();
            continue;
        }
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(json::to_text(*read).value(), c.out);
        // The value form holds the same members (its keys then sorted).
        EXPECT_EQ(json::to_value(*read).value(), nlohmann::json::parse(c.out));
        auto copy = *read;
        EXPECT_EQ(copy, *read);
    }
}

TEST(ChatAttachmentRecord, EveryMemberOptionalAndLeftOutWhenAbsent) {
    check_cases<AgentAttachmentBody>({
        {R"({})", R"({})"},
        {R"({"label":"frame","s3_key":"k/1"})", R"({"s3_key":"k/1","label":"frame"})"},
        {R"({"s3_key":"k","filePath":"/etc/passwd","label":null})", R"({"s3_key":"k"})"},
        {R"({"state_rev":null})", R"({})"},
        {R"({"state_rev":-4,"timecode":"1.50s"})", R"({"timecode":"1.50s","state_rev":-4})"},
        {R"({"state_rev":9223372036854775807})", R"({"state_rev":9223372036854775807})"},
        {R"({"state_rev":3.5})", "", "invalid type"},
        {R"({"state_rev":"3"})", "", "invalid type"},
        {R"({"state_rev":9223372036854775808})", "", "invalid"},
        {R"({"detail":5})", "", "invalid type"},
    });
}

TEST(ChatProjectRecords, ProjectTextAndCreativeAsset) {
    check_cases<ProjectIntelligence>({
        {R"({"tavik_source":""})", R"({"tavik_source":""})"},
        {R"({"tavik_source":"seq","references":[]})", R"({"tavik_source":"seq"})"},
        {R"({"references":["b","a"],"tavik_source":"s"})", R"({"tavik_source":"s","references":["b","a"]})"},
        {R"({"references":["a"]})", "", "missing field `tavik_source`"},
        {R"({"tavik_source":null})", "", "invalid type"},
        {R"({"tavik_source":"s","references":null})", "", "invalid type"},
        {R"({"tavik_source":"s","references":[1]})", "", "invalid type"},
    });
    check_cases<CreativeAssetContextBody>({
        {R"({"revision":3,"asset_id":"a"})", R"({"asset_id":"a","appearance_id":null,"revision":3})"},
        {R"({"asset_id":"a","appearance_id":null,"revision":0})", R"({"asset_id":"a","appearance_id":null,"revision":0})"},
        {R"({"asset_id":"a","appearance_id":"p","revision":18446744073709551615})",
         R"({"asset_id":"a","appearance_id":"p","revision":18446744073709551615})"},
        {R"({})", "", "missing field `asset_id`"},
        {R"({"asset_id":"a"})", "", "missing field `revision`"},
        {R"({"asset_id":"a","revision":-1})", "", "invalid value"},
        {R"({"asset_id":"a","revision":1.5})", "", "invalid type"},
        {R"({"asset_id":"a","revision":"1"})", "", "invalid type"},
        {R"({"asset_id":7,"revision":1})", "", "invalid type"},
    });
}

TEST(ChatViewportRecords, ViewportMentionsAndActiveSequence) {
    check_cases<ViewportBody>({
        {R"({})", R"({"selected_clip_ids":[],"playhead_sec":0.0})"},
        {R"({"playhead_sec":12})", R"({"selected_clip_ids":[],"playhead_sec":12.0})"},
        {R"({"playhead_sec":1.25,"playhead_video_clip_ids":[]})",
         R"({"selected_clip_ids":[],"playhead_sec":1.25,"playhead_video_clip_ids":[]})"},
        {R"({"playhead_video_clip_ids":null,"mentions":[],"active_sequence":null})",
         R"({"selected_clip_ids":[],"playhead_sec":0.0})"},
        {R"({"selected_clip_links":{"b":"2","a":"1"}})",
         R"({"selected_clip_ids":[],"playhead_sec":0.0,"selected_clip_links":{"a":"1","b":"2"}})"},
        {R"({"mentions":[{"kind":"clip","stableId":"s","displayLabel":"D","tabLabel":"T"}]})",
         R"({"selected_clip_ids":[],"playhead_sec":0.0,"mentions":[{"kind":"clip","stable_id":"s","display_label":"D","tab_label":"T"}]})"},
        {R"({"mentions":[{"entity_type":"x","label":null},{"entityType":"e","nodeKind":"n","tabId":"t"}]})",
         R"({"selected_clip_ids":[],"playhead_sec":0.0,"mentions":[{},{"entity_type":"e","node_kind":"n","tab_id":"t"}]})"},
        {R"({"selected_clip_ids":["c2","c1"],"active_sequence":{"id":"s","name":"Main","clip_count":3,"duration_sec":10,"track_count":2}})",
         R"({"selected_clip_ids":["c2","c1"],"playhead_sec":0.0,"active_sequence":{"id":"s","name":"Main","clip_count":3,"duration_sec":10.0,"track_count":2,"fps":0.0}})"},
        {R"({"selected_clip_ids":null})", "", "invalid type"},
        {R"({"mentions":null})", "", "invalid type"},
        {R"({"playhead_sec":null})", "", "invalid type"},
        {R"({"playhead_sec":"1"})", "", "invalid type"},
        {R"({"selected_clip_links":{"a":1}})", "", "invalid type"},
        {R"({"selected_clip_links":["a"]})", "", "invalid type"},
        {R"({"mentions":[{"label":3}]})", "", "invalid type"},
        {R"({"active_sequence":{"id":"s","name":"n","clip_count":3,"duration_sec":1}})", "",
         "missing field `track_count`"},
        {R"({"active_sequence":{"name":"n"}})", "", "missing field `id`"},
        {R"({"active_sequence":{"id":"s","name":"n","clip_count":4294967296,"duration_sec":1,"track_count":1}})", "",
         "invalid value"},
        {R"({"active_sequence":{"id":"s","name":"n","clip_count":-1,"duration_sec":1,"track_count":1}})", "",
         "invalid value"},
        {R"({"active_sequence":{"id":"s","name":"n","clip_count":1.5,"duration_sec":1,"track_count":1}})", "",
         "invalid type"},
        {R"({"active_sequence":[]})", "", "invalid"},
    });
    // The value form keeps whole seconds as floating-point numbers too, so
    // that the merged bodies write 12.0 rather than 12.
    auto viewport = json::from_value<ViewportBody>(nlohmann::json{{"playhead_sec", 12}});
    ASSERT_TRUE(viewport) << viewport.error().to_string();
    const nlohmann::json value = json::to_value(*viewport).value();
    EXPECT_TRUE(value["playhead_sec"].is_number_float());
    EXPECT_EQ(json::to_text(value).value(), R"({"playhead_sec":12.0,"selected_clip_ids":[]})");
}

TEST(ChatExecutionPolicy, RequiredModeAndSourceAndTheirTexts) {
    check_cases<AgentExecutionPolicyBody>({
        {R"({"source":"selection","mode":"allowlist"})",
         R"({"mode":"allowlist","allowed_capability_ids":[],"source":"selection"})"},
        {R"({"mode":"run_everything","source":"delegated","goal_id":"g","report_only":false,"allowed_capability_ids":["b","a"]})",
         R"({"mode":"run_everything","allowed_capability_ids":["b","a"],"source":"delegated","goal_id":"g","report_only":false})"},
        {R"({"mode":"auto_review","source":"selection","report_only":null,"goal_id":null})",
         R"({"mode":"auto_review","allowed_capability_ids":[],"source":"selection"})"},
        {R"({})", "", "missing field `mode`"},
        {R"({"mode":"allowlist"})", "", "missing field `source`"},
        {R"({"source":"selection"})", "", "missing field `mode`"},
        {R"({"mode":"Allowlist","source":"selection"})", "", "unknown variant `Allowlist`"},
        {R"({"mode":"allowlist","source":"Selection"})", "", "unknown variant `Selection`"},
        {R"({"mode":null,"source":"selection"})", "", "invalid type"},
        {R"({"mode":"allowlist","source":"selection","allowed_capability_ids":null})", "", "invalid type"},
        {R"({"mode":"allowlist","source":"selection","report_only":"yes"})", "", "invalid type"},
    });
    // The refusal lists the texts a mode may take.
    auto refused = json::from_value<AgentExecutionPolicyBody>(nlohmann::json{{"mode", "Allowlist"}, {"source", "selection"}});
    ASSERT_FALSE(refused);
    const std::string message = refused.error().to_string();
    for (const char* text : {"auto_review", "allowlist", "run_everything"}) {
        EXPECT_NE(message.find(text), std::string::npos) << message;
    }
}

TEST(ChatScreenRecords, EveryKeyWrittenWithNullForAbsence) {
    check_cases<screen::AgentScreenBody>({
        {R"({})",
         R"({"window_fullscreen":null,"maximized_panel":null,"focused_panel":null,"ai_studio_tab":null,"canvas_visible":false,"visible_nodes":[],"visible_nodes_truncated":false,"timeline_open":null})"},
        {R"({"window_fullscreen":false,"timeline_open":true,"visible_nodes":[{"x":1,"kind":"k","title":"T","id":"2"},{"id":"1","title":"U","kind":"k"}],"canvas_visible":true})",
         R"({"window_fullscreen":false,"maximized_panel":null,"focused_panel":null,"ai_studio_tab":null,"canvas_visible":true,"visible_nodes":[{"id":"2","title":"T","kind":"k"},{"id":"1","title":"U","kind":"k"}],"visible_nodes_truncated":false,"timeline_open":true})"},
        {R"({"window_fullscreen":null,"focused_panel":"timeline"})",
         R"({"window_fullscreen":null,"maximized_panel":null,"focused_panel":"timeline","ai_studio_tab":null,"canvas_visible":false,"visible_nodes":[],"visible_nodes_truncated":false,"timeline_open":null})"},
        {R"({"canvas_visible":null})", "", "invalid type"},
        {R"({"visible_nodes":null})", "", "invalid type"},
        {R"({"visible_nodes_truncated":1})", "", "invalid type"},
        {R"({"maximized_panel":3})", "", "invalid type"},
        {R"({"visible_nodes":[{"id":"1","title":"t"}]})", "", "missing field `kind`"},
        {R"({"visible_nodes":[{"id":1,"title":"t","kind":"k"}]})", "", "invalid type"},
    });
}

TEST(ChatMediaRecords, ListsLeftOutWhenEmptyAndFloatsKeepTheirFraction) {
    check_cases<MediaIntelligence>({
        {R"({})", R"({})"},
        {R"({"assets":[],"clip_analyses":[]})", R"({})"},
        {R"({"clip_analyses":[{"description":"d","asset_name":"a"}]})",
         R"({"clip_analyses":[{"asset_name":"a","description":"d","tags":[]}]})"},
        {R"({"assets":[{"codec":"h264","width":1920,"height":1080,"duration_sec":2.5,"fps":25}]})",
         R"({"assets":[{"codec":"h264","width":1920,"height":1080,"duration_sec":2.5,"fps":25.0}]})"},
        {R"({"assets":[{"codec":"h264","width":1920.5,"height":1080,"duration_sec":1,"fps":25}]})", "", "invalid"},
        {R"({"assets":[{"codec":"h264","width":1920.0,"height":1080,"duration_sec":1,"fps":25}]})", "", "invalid"},
        {R"({"assets":[{"codec":"h264","width":-1,"height":1080,"duration_sec":1,"fps":25}]})", "", "invalid value"},
        {R"({"assets":[{"codec":"h264","width":1,"height":1,"duration_sec":1}]})", "", "missing field `fps`"},
        {R"({"assets":[{"codec":"h264","width":1,"height":1,"duration_sec":"1","fps":1}]})", "", "invalid type"},
        {R"({"assets":null})", "", "invalid type"},
        {R"({"clip_analyses":[{"asset_name":"a","description":"d","tags":null}]})", "", "invalid type"},
        {R"({"clip_analyses":[{"asset_name":"a"}]})", "", "missing field `description`"},
    });
}

TEST(ChatContextRecord, ProjectRequiredOthersLeftOutInDeclarationOrder) {
    check_cases<AgentContextBody>({
        {R"({"project":{"tavik_source":"s"}})", R"({"project":{"tavik_source":"s"}})"},
        {R"({"project":{"tavik_source":"s"},"viewport":null,"media":null,"screen":null,"Project":5})",
         R"({"project":{"tavik_source":"s"}})"},
        {R"({"execution_policy":{"mode":"allowlist","source":"selection"},"active_workspace":"w","viewport":{},"project":{"tavik_source":""},"media":{},"creative_asset":{"asset_id":"a","revision":1},"creative_asset_space":"space"})",
         R"({"creative_asset_space":"space","creative_asset":{"asset_id":"a","appearance_id":null,"revision":1},"media":{},"project":{"tavik_source":""},"viewport":{"selected_clip_ids":[],"playhead_sec":0.0},"active_workspace":"w","execution_policy":{"mode":"allowlist","allowed_capability_ids":[],"source":"selection"}})"},
        {R"({"project":{"tavik_source":""},"creative_asset_space":{"b":[7,1.5,"t",true],"a":{"d":1,"c":null}}})",
         R"({"creative_asset_space":{"a":{"c":null,"d":1},"b":[7,1.5,"t",true]},"project":{"tavik_source":""}})"},
        {R"({"project":{"tavik_source":""},"creative_asset_space":12})",
         R"({"creative_asset_space":12,"project":{"tavik_source":""}})"},
        {R"({"project":{"tavik_source":""},"creative_asset_space":null})", R"({"project":{"tavik_source":""}})"},
        {R"({})", "", "missing field `project`"},
        {R"({"project":null})", "", "invalid type"},
        {R"({"project":{"tavik_source":""},"active_workspace":5})", "", "invalid type"},
        {R"({"project":{"tavik_source":""},"creative_asset":{"asset_id":"a","revision":-1}})", "", "invalid value"},
        {R"([{"tavik_source":""}])", "", ""},
    });
    // A key given twice in the page's text keeps its second value.
    auto twice = json::from_value<AgentContextBody>(
        nlohmann::json::parse(R"({"project":{"tavik_source":"first"},"project":{"tavik_source":"second"}})"));
    ASSERT_TRUE(twice) << twice.error().to_string();
    EXPECT_EQ(twice->project.tavik_source, "second");
    EXPECT_FALSE(json::from_value<AgentContextBody>(nlohmann::json("text")));
}

}  // namespace
}  // namespace tavik::server::agent
