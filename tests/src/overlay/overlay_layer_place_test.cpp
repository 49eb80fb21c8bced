// Overlay layers laid over a clip: where the layer goes, its name, and the
// page's commands and the agent tool on a project window, with undo and the
// `sequence-updated` events the page hears.

#include "overlay/overlay_layer_place.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "types/project.hpp"

namespace tavik::overlay_layer {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using commands::project::window_testing::fixed_id;
using commands::project::window_testing::ProjectWindowTest;
using commands::project::window_testing::write_file;

types::Time secs(std::int64_t s) { return types::Time::from_rational(s, 1); }

types::clip::Clip media_clip(const utils::Uuid& id, const utils::Uuid& track, const utils::Uuid& media,
                             std::int64_t in, std::int64_t out) {
    types::clip::Clip c;
    c.id = id;
    c.media_ref = media;
    c.track_id = track;
    c.timeline_in = secs(in);
    c.timeline_out = secs(out);
    c.source_in = secs(0);
    c.source_out = secs(out - in);
    c.speed = types::Static<double>{1.0};
    return c;
}

types::Track lane(const utils::Uuid& id, std::string name, types::TrackType type) {
    types::Track track;
    track.id = id;
    track.name = std::move(name);
    track.track_type = type;
    return track;
}

const utils::Uuid kV1 = fixed_id(101);
const utils::Uuid kV2 = fixed_id(102);
const utils::Uuid kA1 = fixed_id(103);
const utils::Uuid kTarget = fixed_id(201);   // on V1, 2 s to 6 s
const utils::Uuid kOther = fixed_id(202);    // a clip on another lane
const utils::Uuid kSound = fixed_id(203);    // on A1
const utils::Uuid kVideo = fixed_id(301);
const utils::Uuid kSequence = fixed_id(401);

// ---- target ------------------------------------------------------------------

TEST(OverlayTarget, FindsTheFirstFreeVideoTrackAboveOrANewOne) {
    using types::TrackType;
    struct Case {
        const char* name;
        std::vector<types::Track> above;  // the tracks after V1
        std::variant<utils::Uuid, NewVideoTrack> placement;
    };
    const auto with_clip = [](types::Track track, std::int64_t in, std::int64_t out) {
        track.clips.emplace_back(media_clip(kOther, track.id, kVideo, in, out));
        return track;
    };
    auto locked = lane(kV2, "V2", TrackType::Video);
    locked.is_locked = true;
    auto hidden = lane(kV2, "V2", TrackType::Video);
    hidden.is_visible = false;
    const Case cases[] = {
        {"free V2", {lane(kV2, "V2", TrackType::Video)}, kV2},
        {"V2 ends where the clip starts", {with_clip(lane(kV2, "V2", TrackType::Video), 0, 2)}, kV2},
        {"V2 starts where the clip ends", {with_clip(lane(kV2, "V2", TrackType::Video), 6, 9)}, kV2},
        {"V2 overlaps", {with_clip(lane(kV2, "V2", TrackType::Video), 5, 9), lane(kA1, "A1", TrackType::Audio)},
         NewVideoTrack{2}},
        {"V2 locked", {locked, lane(kA1, "A1", TrackType::Audio)}, NewVideoTrack{2}},
        {"V2 hidden", {hidden, lane(kA1, "A1", TrackType::Audio)}, NewVideoTrack{2}},
        {"an audio lane between", {lane(kA1, "A1", TrackType::Audio), lane(kV2, "V2", TrackType::Video)}, kV2},
        {"nothing above", {lane(kA1, "A1", TrackType::Audio)}, NewVideoTrack{1}},
    };
    for (const auto& c : cases) {
        types::Sequence sequence;
        auto v1 = lane(kV1, "V1", TrackType::Video);
        v1.clips.emplace_back(media_clip(kTarget, kV1, kVideo, 2, 6));
        sequence.tracks.push_back(v1);
        for (const auto& t : c.above) sequence.tracks.push_back(t);
        const auto found = target(sequence, kTarget);
        ASSERT_TRUE(found) << c.name << ": " << found.error().to_string();
        EXPECT_EQ(found->placement, c.placement) << c.name;
        EXPECT_EQ(found->start_secs, 2.0) << c.name;
        EXPECT_EQ(found->duration_secs, 4.0) << c.name;
    }
}

TEST(OverlayTarget, RefusesClipsThatAreMissingOrNotOnAVideoTrack) {
    types::Sequence sequence;
    auto a1 = lane(kA1, "A1", types::TrackType::Audio);
    a1.clips.emplace_back(media_clip(kSound, kA1, kVideo, 0, 4));
    sequence.tracks = {lane(kV1, "V1", types::TrackType::Video), a1};
    const auto on_audio = target(sequence, kSound);
    ASSERT_FALSE(on_audio);
    EXPECT_EQ(on_audio.error().to_string(),
              "Agent tool rejected: clip " + kSound.to_string() + " is not on a video track");
    const auto missing = target(sequence, kTarget);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "Agent tool rejected: no clip " + kTarget.to_string() + " in the active sequence");
}

// ---- name --------------------------------------------------------------------

OverlayItem item(OverlayRole role, std::string text) {
    OverlayItem i;
    i.id = "i";
    i.role = role;
    i.text = std::move(text);
    return i;
}

TEST(OverlayLayerName, TakesTheFirstMessageCutTo32Characters) {
    struct Case {
        const char* name;
        std::vector<OverlayItem> items;
        std::string expected;
    };
    const Case cases[] = {
        {"a system note first", {item(OverlayRole::System, "Today"), item(OverlayRole::Sent, "Hello there")},
         "Text Overlay Hello there"},
        {"only system notes", {item(OverlayRole::System, " Today "), item(OverlayRole::System, "x")},
         "Text Overlay Today"},
        // 31 characters and a space are kept, then the trailing space goes.
        {"cut, then trimmed", {item(OverlayRole::Received, std::string(31, 'a') + " bbbbbbbb")},
         "Text Overlay " + std::string(31, 'a')},
        {"no items", {}, "Text Overlay "},
    };
    for (const auto& c : cases) {
        OverlayTextSpec spec;
        spec.items = c.items;
        EXPECT_EQ(name(spec), c.expected) << c.name;
    }
    // Characters, not bytes.
    OverlayTextSpec accented;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\u00e9";
    accented.items = {item(OverlayRole::Received, text)};
    std::string cut;
    for (int i = 0; i < 32; ++i) cut += "\u00e9";
    EXPECT_EQ(name(accented), "Text Overlay " + cut);
}

// ---- the commands on a project window ------------------------------------------

const Json kSpec = Json::parse(R"({"version":1,"kind":"message_thread","fps":30,
    "items":[{"id":"m1","role":"received","sender":"Ana","text":"Hi there"}]})");

std::string rejected(const std::string& reason) { return "AgentToolRejected: " + Json(reason).dump(); }

class PlaceOverlay : public ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands, &commands::sequence_undo::register_commands});
        graphics_ = root_ / "Graphics";
    }

    // V1 with the target clip, V2 (free or holding a clip over the
    // target's span), A1 with a sound clip.
    void install(bool v2_taken) {
        types::MediaItem video = item_at(301, root_ / "v.mp4");
        video.media_info.codec_video = "h264";
        video.media_info.width = 1920;
        video.media_info.height = 1080;
        video.media_info.duration = 20;
        types::Sequence sequence;
        sequence.id = kSequence;
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.fps = 30;
        auto v1 = lane(kV1, "V1", types::TrackType::Video);
        v1.clips.emplace_back(media_clip(kTarget, kV1, kVideo, 2, 6));
        auto v2 = lane(kV2, "V2", types::TrackType::Video);
        if (v2_taken) v2.clips.emplace_back(media_clip(kOther, kV2, kVideo, 4, 8));
        auto a1 = lane(kA1, "A1", types::TrackType::Audio);
        a1.clips.emplace_back(media_clip(kSound, kA1, kVideo, 0, 4));
        sequence.tracks = {v1, v2, a1};
        edit([&](types::ProjectState& p) {
            p.media_items = {video};
            p.sequences = {sequence};
            p.active_sequence_id = kSequence;
        });
    }

    const types::Sequence& sequence_of(const types::ProjectState& p) { return p.sequences.front(); }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }());
    }
    std::vector<Json> sequence_updates() {
        std::vector<Json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == "sequence-updated") out.push_back(e.payload);
        }
        return out;
    }
    // The clip with that id and the id of its track.
    std::optional<std::pair<types::clip::ClipItem, utils::Uuid>> find_clip(const utils::Uuid& id) {
        const types::ProjectState state = project();
        for (const auto& track : sequence_of(state).tracks) {
            for (const auto& c : track.clips) {
                if (c.id() == id) return std::pair{c, track.id};
            }
        }
        return std::nullopt;
    }
    Json place(Json spec = kSpec, const utils::Uuid& clip = kTarget) {
        return ok("create_overlay_layer", {{"spec", std::move(spec)}, {"clipId", clip.to_string()}});
    }
    std::string html(std::uint32_t width, std::uint32_t height, std::string_view duration) {
        return R"(<html><head></head><body><div id="root" data-composition-id="c" data-width=")" +
               std::to_string(width) + R"(" data-height=")" + std::to_string(height) + R"(" data-duration=")" +
               std::string(duration) + R"("></div></body></html>)";
    }
    // An HTML composition in Graphics, in the bin as media item 302 unless
    // `in_bin` is false.
    fs::path html_layer(const std::string& text, bool in_bin = true) {
        const fs::path file = graphics_ / "layer.html";
        write_file(file, text);
        if (in_bin) {
            auto layer = item_at(302, file);
            layer.media_info.codec_video = "html-composition";
            layer.media_info.width = 1920;
            layer.media_info.height = 1080;
            layer.media_info.duration = 3.9995;
            layer.media_info.fps = 30;
            edit([&](types::ProjectState& p) { p.media_items.push_back(layer); });
        }
        return file;
    }

    fs::path graphics_;
};

TEST_F(PlaceOverlay, ATextOverlayGoesOnTheFreeTrackAboveForTheClipsSpan) {
    install(false);
    const Json result = place();
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"clip_id", "media_id", "track_id"}));
    EXPECT_EQ(result["track_id"], kV2.to_string());

    const types::ProjectState after = project();
    ASSERT_EQ(sequence_of(after).tracks.size(), 3u);
    const auto clip = find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>()));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->second, kV2);
    EXPECT_EQ(clip->first.timeline_in(), secs(2));
    EXPECT_EQ(clip->first.timeline_out(), secs(6));

    // The generated document, in the bin under the layer's name.
    ASSERT_EQ(after.media_items.size(), 2u);
    const types::MediaItem& graphic = after.media_items[1];
    EXPECT_EQ(graphic.id.to_string(), result["media_id"]);
    EXPECT_EQ(graphic.media_info.codec_video, "html-composition");
    EXPECT_EQ(fs::path(graphic.file_path), graphics_ / "Text Overlay Hi there.html");
    const std::string document = commands::project::window_testing::read_file(graphics_ / "Text Overlay Hi there.html");
    EXPECT_NE(document.find(R"(data-width="1920" data-height="1080" data-duration="4")"), std::string::npos);

    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Text Overlay"});
    EXPECT_FALSE(sequence_updates().empty());
    ok("undo", Json::object());
    EXPECT_FALSE(find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>())));
}

TEST_F(PlaceOverlay, ANewTrackAndTheClipAreOneUndoStep) {
    install(true);
    const Json result = place();
    const utils::Uuid track = *utils::Uuid::parse(result["track_id"].get<std::string>());
    EXPECT_NE(track, kV2);

    // The new lane sits just above the topmost video lane, below the audio.
    const types::ProjectState after = project();
    ASSERT_EQ(sequence_of(after).tracks.size(), 4u);
    EXPECT_EQ(sequence_of(after).tracks[2].id, track);
    EXPECT_EQ(sequence_of(after).tracks[2].track_type, types::TrackType::Video);
    EXPECT_EQ(sequence_of(after).tracks[3].id, kA1);
    const auto clip = find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>()));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->second, track);

    // The page heard of the new lane.
    bool heard = false;
    for (const Json& update : sequence_updates()) {
        const Json& tracks = update.contains("sequence") ? update["sequence"]["tracks"] : update["sequenceDelta"]["tracks"];
        for (const Json& t : tracks) heard = heard || t["id"] == track.to_string();
        EXPECT_NE(update.contains("sequence"), update.contains("sequenceDelta"));
    }
    EXPECT_TRUE(heard);

    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Text Overlay"});
    ok("undo", Json::object());
    const types::ProjectState undone = project();
    ASSERT_EQ(sequence_of(undone).tracks.size(), 3u);
    EXPECT_FALSE(find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>())));
    ok("redo", Json::object());
    EXPECT_EQ(sequence_of(project()).tracks.size(), 4u);
    EXPECT_TRUE(find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>())));
}

TEST_F(PlaceOverlay, RefusalsBeforeTheGroupChangeNothing) {
    install(true);
    Json late = kSpec;
    late["items"][0]["appear_tc"] = "00:00:05:00";
    struct Case {
        const char* name;
        Json spec;
        std::string clip;
        std::string error;
    };
    const Case cases[] = {
        {"malformed id", kSpec, "nope", rejected("invalid clip_id: nope")},
        {"unknown clip", kSpec, fixed_id(999).to_string(),
         rejected("no clip " + fixed_id(999).to_string() + " in the active sequence")},
        {"a clip on an audio lane", kSpec, kSound.to_string(),
         rejected("clip " + kSound.to_string() + " is not on a video track")},
        {"an item after the clip's end", late, kTarget.to_string(),
         rejected("item m1 appears at 00:00:05:00, after the clip ends at 00:00:04:00")},
    };
    const types::ProjectState before = project();
    for (const auto& c : cases) {
        EXPECT_EQ(refused("create_overlay_layer", {{"spec", c.spec}, {"clipId", c.clip}}), c.error) << c.name;
    }
    EXPECT_EQ(project().sequences, before.sequences);
    EXPECT_EQ(project().media_items, before.media_items);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_FALSE(fs::exists(graphics_));
    EXPECT_TRUE(sequence_updates().empty());

    edit([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    EXPECT_EQ(refused("create_overlay_layer", {{"spec", kSpec}, {"clipId", kTarget.to_string()}}),
              rejected("no open sequence"));
}

// A failure inside the group keeps the new track, and the group still closes
// into one undo entry.
TEST_F(PlaceOverlay, AFailureInsideTheGroupKeepsTheNewTrackInOneStep) {
    install(true);
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(refused("create_overlay_layer", {{"spec", kSpec}, {"clipId", kTarget.to_string()}}),
              rejected("no project open"));
    EXPECT_EQ(sequence_of(project()).tracks.size(), 4u);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Text Overlay"});
    const bool still_open = runtime::block_on([&]() -> runtime::Task<bool> {
        auto stack = co_await state_->project.undo.lock();
        co_return stack->group_open();
    }());
    EXPECT_FALSE(still_open);
    ok("undo", Json::object());
    EXPECT_EQ(sequence_of(project()).tracks.size(), 3u);
}

TEST_F(PlaceOverlay, AnHtmlLayerFromTheBinIsPlacedOverTheClip) {
    install(true);
    // 0.5 ms shorter than the clip still counts as long enough.
    html_layer(html(1920, 1080, "3.9995"));
    const Json result =
        ok("create_html_overlay_layer", {{"path", "Graphics/layer.html"}, {"clipId", kTarget.to_string()}});
    EXPECT_EQ(result["media_id"], fixed_id(302).to_string());
    const auto clip = find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>()));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->second.to_string(), result["track_id"]);
    EXPECT_EQ(clip->first.timeline_in(), secs(2));
    EXPECT_EQ(clip->first.timeline_out(), secs(6));
    EXPECT_EQ(sequence_of(project()).tracks.size(), 4u);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add HTML Layer"});
    ok("undo", Json::object());
    EXPECT_EQ(sequence_of(project()).tracks.size(), 3u);
    EXPECT_FALSE(find_clip(*utils::Uuid::parse(result["clip_id"].get<std::string>())));
}

TEST_F(PlaceOverlay, HtmlLayerRefusals) {
    install(false);
    const auto attempt = [&](const std::string& path) {
        return refused("create_html_overlay_layer", {{"path", path}, {"clipId", kTarget.to_string()}});
    };
    html_layer(html(1280, 720, "4"));
    EXPECT_EQ(attempt("Graphics/layer.html"), rejected("HTML layer must be 1920x1080 and at least 4.000s long"));
    html_layer(html(1920, 1080, "3.99"), false);
    EXPECT_EQ(attempt("Graphics/layer.html"), rejected("HTML layer must be 1920x1080 and at least 4.000s long"));
    html_layer("<html><body>no root</body></html>", false);
    EXPECT_EQ(attempt("Graphics/layer.html"), rejected("HTML layer has no composition contract"));
    write_file(graphics_ / "loose.html", html(1920, 1080, "4"));
    EXPECT_EQ(attempt("Graphics/loose.html"), rejected("HTML layer is not in the Media Bin"));
    EXPECT_EQ(attempt("elsewhere/layer.html"),
              "EditRejected: " + Json("HTML layer path must be Graphics/<name>.html").dump());
    EXPECT_EQ(refused("create_html_overlay_layer", {{"path", "Graphics/loose.html"}, {"clipId", "x"}}),
              rejected("invalid clip_id: x"));
    EXPECT_TRUE(undo_labels().empty());

    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(attempt("Graphics/layer.html"), rejected("no project is open"));
}

TEST_F(PlaceOverlay, TheAgentToolAnswersTheGraphicsObjectOrAnError) {
    install(false);
    const auto run = [&](std::string text) {
        return runtime::block_on(run_create_text_overlay(app_, sessions_->main_session, std::move(text), false));
    };
    const ToolAnswer unreadable = run(R"({"spec":{}})");
    EXPECT_TRUE(unreadable.is_error);
    const Json error = Json::parse(unreadable.text);
    EXPECT_TRUE(error["error"].get<std::string>().starts_with("invalid args for create_text_overlay: ")) << error;

    const ToolAnswer refusal = run(Json{{"spec", kSpec}, {"clip_id", "x"}}.dump());
    EXPECT_TRUE(refusal.is_error);
    EXPECT_EQ(refusal.text, R"({"error":"Agent tool rejected: invalid clip_id: x"})");

    const ToolAnswer placed = run(Json{{"spec", kSpec}, {"clip_id", kTarget.to_string()}}.dump());
    ASSERT_FALSE(placed.is_error) << placed.text;
    const Json object = Json::parse(placed.text);
    EXPECT_EQ(object["track_id"], kV2.to_string());
    EXPECT_EQ(object["document_path"], "Graphics/Text Overlay Hi there.html");
    EXPECT_EQ(object["name"], "Text Overlay Hi there");
    EXPECT_EQ(object["width"], 1920);
    EXPECT_EQ(object["duration_sec"], 4);
    EXPECT_TRUE(find_clip(*utils::Uuid::parse(object["clip_id"].get<std::string>())));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Text Overlay"});
}

}  // namespace
}  // namespace tavik::overlay_layer
