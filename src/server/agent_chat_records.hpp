#pragma once
// The editor context the page attaches to a chat turn, and the pictures
// attached to its message. The desktop reads these from the page and writes
// them unchanged into the hosted chat body; nothing here is interpreted.
//
// Each record keeps its own missing, null and omission rules (the codecs
// below); unknown keys are skipped and keys are matched with case.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/agent_record_forms.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent {

// One picture attached to a chat message; every member optional, an empty
// record is written as {}.
struct AgentAttachmentBody {
    std::optional<std::string> s3_key;
    std::optional<std::string> data_b64;
    std::optional<std::string> label;
    std::optional<std::string> provenance;
    std::optional<std::string> detail;
    std::optional<std::string> timecode;
    std::optional<std::int64_t> state_rev;

    friend bool operator==(const AgentAttachmentBody&, const AgentAttachmentBody&) = default;
};

// The project as text for the agent, with free-form notes.
struct ProjectIntelligence {
    std::string tavik_source;
    std::vector<std::string> references;

    friend bool operator==(const ProjectIntelligence&, const ProjectIntelligence&) = default;
};

// The creative asset the user has open; the only chat record that writes
// an absent member (`appearance_id`) as null.
struct CreativeAssetContextBody {
    std::string asset_id;
    std::optional<std::string> appearance_id;
    std::uint64_t revision = 0;

    friend bool operator==(const CreativeAssetContextBody&, const CreativeAssetContextBody&) = default;
};

// One mention in the message: read under the page's camelCase keys,
// written under the server's snake_case ones.
struct MentionBody {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> entity_type;
    std::optional<std::string> stable_id;
    std::optional<std::string> display_label;
    std::optional<std::string> status;
    std::optional<std::string> node_kind;
    std::optional<std::string> tab_id;
    std::optional<std::string> tab_label;

    friend bool operator==(const MentionBody&, const MentionBody&) = default;
};

struct ActiveSequenceBody {
    std::string id;
    std::string name;
    std::uint32_t clip_count = 0;
    double duration_sec = 0;
    std::uint32_t track_count = 0;
    double fps = 0;

    friend bool operator==(const ActiveSequenceBody&, const ActiveSequenceBody&) = default;
};

// The timeline as the user sees it. `selected_clip_ids` is written even when
// empty, `mentions` only when not; `playhead_video_clip_ids` tells an absent
// list from an empty one.
struct ViewportBody {
    std::vector<std::string> selected_clip_ids;
    double playhead_sec = 0;
    std::optional<std::vector<std::string>> playhead_video_clip_ids;
    std::optional<std::map<std::string, std::string>> selected_clip_links;
    std::optional<ActiveSequenceBody> active_sequence;
    std::vector<MentionBody> mentions;

    friend bool operator==(const ViewportBody&, const ViewportBody&) = default;
};

enum class AgentExecutionModeBody { AutoReview, Allowlist, RunEverything };
enum class AgentExecutionSourceBody { Selection, Delegated };

struct AgentExecutionPolicyBody {
    AgentExecutionModeBody mode = AgentExecutionModeBody::AutoReview;
    std::vector<std::string> allowed_capability_ids;
    AgentExecutionSourceBody source = AgentExecutionSourceBody::Selection;
    std::optional<std::string> goal_id;
    std::optional<bool> report_only;

    friend bool operator==(const AgentExecutionPolicyBody&, const AgentExecutionPolicyBody&) = default;
};

namespace screen {

struct VisibleCanvasNodeBody {
    std::string id;
    std::string title;
    std::string kind;

    friend bool operator==(const VisibleCanvasNodeBody&, const VisibleCanvasNodeBody&) = default;
};

// What the user has on screen. Every key is always written; the optional
// ones as null when absent.
struct AgentScreenBody {
    std::optional<bool> window_fullscreen;
    std::optional<std::string> maximized_panel;
    std::optional<std::string> focused_panel;
    std::optional<std::string> ai_studio_tab;
    bool canvas_visible = false;
    std::vector<VisibleCanvasNodeBody> visible_nodes;
    bool visible_nodes_truncated = false;
    std::optional<bool> timeline_open;

    friend bool operator==(const AgentScreenBody&, const AgentScreenBody&) = default;
};

}  // namespace screen

// Technical facts of one media asset; every key required.
struct MediaMeta {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_sec = 0;
    double fps = 0;

    friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

struct ClipAnalysis {
    std::string asset_name;
    std::string description;
    std::vector<std::string> tags;

    friend bool operator==(const ClipAnalysis&, const ClipAnalysis&) = default;
};

// The project's media in short; both lists written only when not empty.
struct MediaIntelligence {
    std::vector<MediaMeta> assets;
    std::vector<ClipAnalysis> clip_analyses;

    friend bool operator==(const MediaIntelligence&, const MediaIntelligence&) = default;
};

// The editor at send time. `project` is required and always written; every
// other member is left out when absent, never written as null.
// `creative_asset_space` is passed through as any JSON value (its object
// keys come back in ascending byte order).
struct AgentContextBody {
    std::optional<nlohmann::json> creative_asset_space;
    std::optional<CreativeAssetContextBody> creative_asset;
    std::optional<MediaIntelligence> media;
    ProjectIntelligence project;
    std::optional<ViewportBody> viewport;
    std::optional<std::string> active_workspace;
    std::optional<screen::AgentScreenBody> screen;
    std::optional<AgentExecutionPolicyBody> execution_policy;

    friend bool operator==(const AgentContextBody&, const AgentContextBody&) = default;
};

namespace detail {
template <class T>
bool empty_list(const std::vector<T>& list) {
    return list.empty();
}
}  // namespace detail

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::AgentAttachmentBody>
    : Record<server::agent::AgentAttachmentBody, "AgentAttachmentBody"> {
    using T = server::agent::AgentAttachmentBody;
    static constexpr auto fields = std::tuple{
        field<"s3_key">(&T::s3_key).skip_if_absent(),         field<"data_b64">(&T::data_b64).skip_if_absent(),
        field<"label">(&T::label).skip_if_absent(),           field<"provenance">(&T::provenance).skip_if_absent(),
        field<"detail">(&T::detail).skip_if_absent(),         field<"timecode">(&T::timecode).skip_if_absent(),
        field<"state_rev">(&T::state_rev).skip_if_absent(),
    };
};

template <>
struct Codec<server::agent::ProjectIntelligence> : Record<server::agent::ProjectIntelligence, "ProjectIntelligence"> {
    using T = server::agent::ProjectIntelligence;
    static constexpr auto fields = std::tuple{
        field<"tavik_source">(&T::tavik_source),
        field<"references">(&T::references).with_default().skip_if(&server::agent::detail::empty_list<std::string>),
    };
};

template <>
struct Codec<server::agent::CreativeAssetContextBody>
    : Record<server::agent::CreativeAssetContextBody, "CreativeAssetContextBody"> {
    using T = server::agent::CreativeAssetContextBody;
    static constexpr auto fields = std::tuple{
        field<"asset_id">(&T::asset_id),
        field<"appearance_id">(&T::appearance_id),
        field<"revision">(&T::revision),
    };
};

template <>
struct Codec<server::agent::MentionBody> : server::agent::RenamedRecord<server::agent::MentionBody, "MentionBody"> {
    using T = server::agent::MentionBody;
    static constexpr auto fields = std::tuple{
        field<"kind">(&T::kind),
        field<"id">(&T::id),
        field<"label">(&T::label),
        field<"entityType">(&T::entity_type),
        field<"stableId">(&T::stable_id),
        field<"displayLabel">(&T::display_label),
        field<"status">(&T::status),
        field<"nodeKind">(&T::node_kind),
        field<"tabId">(&T::tab_id),
        field<"tabLabel">(&T::tab_label),
    };
    static constexpr auto written_fields = std::tuple{
        field<"kind">(&T::kind).skip_if_absent(),
        field<"id">(&T::id).skip_if_absent(),
        field<"label">(&T::label).skip_if_absent(),
        field<"entity_type">(&T::entity_type).skip_if_absent(),
        field<"stable_id">(&T::stable_id).skip_if_absent(),
        field<"display_label">(&T::display_label).skip_if_absent(),
        field<"status">(&T::status).skip_if_absent(),
        field<"node_kind">(&T::node_kind).skip_if_absent(),
        field<"tab_id">(&T::tab_id).skip_if_absent(),
        field<"tab_label">(&T::tab_label).skip_if_absent(),
    };
};

template <>
struct Codec<server::agent::ActiveSequenceBody> : Record<server::agent::ActiveSequenceBody, "ActiveSequenceBody"> {
    using T = server::agent::ActiveSequenceBody;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"name">(&T::name),
        field<"clip_count">(&T::clip_count),
        field<"duration_sec">(&T::duration_sec),
        field<"track_count">(&T::track_count),
        field<"fps">(&T::fps).with_default(),
    };
};

template <>
struct Codec<server::agent::ViewportBody> : Record<server::agent::ViewportBody, "ViewportBody"> {
    using T = server::agent::ViewportBody;
    static constexpr auto fields = std::tuple{
        field<"selected_clip_ids">(&T::selected_clip_ids).with_default(),
        field<"playhead_sec">(&T::playhead_sec).with_default(),
        field<"playhead_video_clip_ids">(&T::playhead_video_clip_ids).skip_if_absent(),
        field<"selected_clip_links">(&T::selected_clip_links).skip_if_absent(),
        field<"active_sequence">(&T::active_sequence).skip_if_absent(),
        field<"mentions">(&T::mentions)
            .with_default()
            .skip_if(&server::agent::detail::empty_list<server::agent::MentionBody>),
    };
};

template <>
struct Codec<server::agent::AgentExecutionModeBody>
    : Enum<server::agent::AgentExecutionModeBody, "AgentExecutionModeBody"> {
    using E = server::agent::AgentExecutionModeBody;
    static constexpr auto variants = names<E>(
        {{E::AutoReview, "auto_review"}, {E::Allowlist, "allowlist"}, {E::RunEverything, "run_everything"}});
};

template <>
struct Codec<server::agent::AgentExecutionSourceBody>
    : Enum<server::agent::AgentExecutionSourceBody, "AgentExecutionSourceBody"> {
    using E = server::agent::AgentExecutionSourceBody;
    static constexpr auto variants = names<E>({{E::Selection, "selection"}, {E::Delegated, "delegated"}});
};

template <>
struct Codec<server::agent::AgentExecutionPolicyBody>
    : Record<server::agent::AgentExecutionPolicyBody, "AgentExecutionPolicyBody"> {
    using T = server::agent::AgentExecutionPolicyBody;
    static constexpr auto fields = std::tuple{
        field<"mode">(&T::mode),
        field<"allowed_capability_ids">(&T::allowed_capability_ids).with_default(),
        field<"source">(&T::source),
        field<"goal_id">(&T::goal_id).skip_if_absent(),
        field<"report_only">(&T::report_only).skip_if_absent(),
    };
};

template <>
struct Codec<server::agent::screen::VisibleCanvasNodeBody>
    : Record<server::agent::screen::VisibleCanvasNodeBody, "VisibleCanvasNodeBody"> {
    using T = server::agent::screen::VisibleCanvasNodeBody;
    static constexpr auto fields = std::tuple{field<"id">(&T::id), field<"title">(&T::title), field<"kind">(&T::kind)};
};

template <>
struct Codec<server::agent::screen::AgentScreenBody>
    : Record<server::agent::screen::AgentScreenBody, "AgentScreenBody"> {
    using T = server::agent::screen::AgentScreenBody;
    static constexpr auto fields = std::tuple{
        field<"window_fullscreen">(&T::window_fullscreen),
        field<"maximized_panel">(&T::maximized_panel),
        field<"focused_panel">(&T::focused_panel),
        field<"ai_studio_tab">(&T::ai_studio_tab),
        field<"canvas_visible">(&T::canvas_visible).with_default(),
        field<"visible_nodes">(&T::visible_nodes).with_default(),
        field<"visible_nodes_truncated">(&T::visible_nodes_truncated).with_default(),
        field<"timeline_open">(&T::timeline_open),
    };
};

template <>
struct Codec<server::agent::MediaMeta> : Record<server::agent::MediaMeta, "MediaMeta"> {
    using T = server::agent::MediaMeta;
    static constexpr auto fields = std::tuple{
        field<"codec">(&T::codec),         field<"width">(&T::width), field<"height">(&T::height),
        field<"duration_sec">(&T::duration_sec), field<"fps">(&T::fps),
    };
};

template <>
struct Codec<server::agent::ClipAnalysis> : Record<server::agent::ClipAnalysis, "ClipAnalysis"> {
    using T = server::agent::ClipAnalysis;
    static constexpr auto fields = std::tuple{
        field<"asset_name">(&T::asset_name),
        field<"description">(&T::description),
        field<"tags">(&T::tags).with_default(),
    };
};

template <>
struct Codec<server::agent::MediaIntelligence> : Record<server::agent::MediaIntelligence, "MediaIntelligence"> {
    using T = server::agent::MediaIntelligence;
    static constexpr auto fields = std::tuple{
        field<"assets">(&T::assets).with_default().skip_if(&server::agent::detail::empty_list<server::agent::MediaMeta>),
        field<"clip_analyses">(&T::clip_analyses)
            .with_default()
            .skip_if(&server::agent::detail::empty_list<server::agent::ClipAnalysis>),
    };
};

template <>
struct Codec<server::agent::AgentContextBody> : Record<server::agent::AgentContextBody, "AgentContextBody"> {
    using T = server::agent::AgentContextBody;
    static constexpr auto fields = std::tuple{
        field<"creative_asset_space">(&T::creative_asset_space).skip_if_absent(),
        field<"creative_asset">(&T::creative_asset).skip_if_absent(),
        field<"media">(&T::media).skip_if_absent(),
        field<"project">(&T::project),
        field<"viewport">(&T::viewport).skip_if_absent(),
        field<"active_workspace">(&T::active_workspace).skip_if_absent(),
        field<"screen">(&T::screen).skip_if_absent(),
        field<"execution_policy">(&T::execution_policy).skip_if_absent(),
    };
};

}  // namespace tavik::json

// Compiled once, in agent_chat_records.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::AgentAttachmentBody);
TAVIK_JSON_EXTERN(tavik::server::agent::ProjectIntelligence);
TAVIK_JSON_EXTERN(tavik::server::agent::CreativeAssetContextBody);
TAVIK_JSON_EXTERN(tavik::server::agent::MentionBody);
TAVIK_JSON_EXTERN(tavik::server::agent::ActiveSequenceBody);
TAVIK_JSON_EXTERN(tavik::server::agent::ViewportBody);
TAVIK_JSON_EXTERN(tavik::server::agent::AgentExecutionPolicyBody);
TAVIK_JSON_EXTERN(tavik::server::agent::screen::VisibleCanvasNodeBody);
TAVIK_JSON_EXTERN(tavik::server::agent::screen::AgentScreenBody);
TAVIK_JSON_EXTERN(tavik::server::agent::MediaMeta);
TAVIK_JSON_EXTERN(tavik::server::agent::ClipAnalysis);
TAVIK_JSON_EXTERN(tavik::server::agent::MediaIntelligence);
TAVIK_JSON_EXTERN(tavik::server::agent::AgentContextBody);
