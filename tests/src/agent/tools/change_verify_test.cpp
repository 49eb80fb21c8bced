// The project revision against Python's own SipHash-1-3 (PYTHONHASHSEED=0
// keys it with zeros), the clip spans, and the checks after each kind of
// operation.

#include "agent/tools/change_verify.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/state/editor/edit_fixture.hpp"
#include "support/shell_command.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "types/vfx.hpp"
#include "utils/siphash.hpp"

namespace tavik::commands::agent_tools::change_verify {
namespace {

using Json = nlohmann::json;
using state::editor::clip_fixture::uid;

types::clip::Clip media_clip(int id, int track, double in, double out) {
    types::clip::Clip clip;
    clip.id = uid(id);
    clip.track_id = uid(track);
    clip.media_ref = uid(90);
    clip.timeline_in = types::Time{static_cast<std::int64_t>(in * 1000), 1000};
    clip.timeline_out = types::Time{static_cast<std::int64_t>(out * 1000), 1000};
    clip.source_in = {0, 1};
    clip.source_out = clip.timeline_out;
    return clip;
}

types::ProjectState two_clip_project(std::optional<double> fps = 25) {
    types::Sequence sequence;
    sequence.id = uid(40);
    sequence.fps = fps.value_or(0);
    types::Track v1;
    v1.id = uid(1);
    v1.clips.push_back(media_clip(11, 1, 0, 10));
    v1.clips.push_back(media_clip(12, 1, 10, 12.5));
    types::Track v2;
    v2.id = uid(2);
    types::clip::ColorMatteClip matte;
    matte.id = uid(13);
    v2.clips.push_back(matte);
    sequence.tracks = {v1, v2};
    types::ProjectState p;
    p.project_info.name = "Film";
    p.sequences = {sequence};
    if (fps) p.active_sequence_id = sequence.id;
    return p;
}

std::uint64_t python_revision_hash(const std::string& text) {
    std::string bytes;
    const std::uint64_t n = text.size();
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
    bytes += text;
    std::string hex;
    for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
    const auto out = test::shell_output("PYTHONHASHSEED=0 python3 -c 'print(hash(bytes.fromhex(\"" + hex +
                                        "\")) % 2**64)'");
    EXPECT_TRUE(out);
    return out ? std::stoull(*out) : 0;
}

TEST(ProjectRevision, MatchesPythonsSipHashOverLengthAndCompactText) {
    types::ProjectState a = two_clip_project();
    types::ProjectState b = a;
    // Only a clip's position differs.
    auto* moved = b.sequences[0].tracks[0].clips[1].get_if<types::clip::Clip>();
    moved->timeline_in = {11, 1};
    for (const types::ProjectState* p : {&a, &b}) {
        const std::string text = *json::to_text(*p);
        EXPECT_EQ(project_revision(*p), fmt::format("{}:{:016x}", text.size(), python_revision_hash(text)));
    }
    EXPECT_NE(project_revision(a), project_revision(b));
    // The in-memory flag is not part of the document.
    types::ProjectState dirty = a;
    dirty.is_dirty = true;
    EXPECT_EQ(project_revision(dirty), project_revision(a));
}

TEST(ProjectRevision, AnUnwritableStateHasTheEmptyTextsRevision) {
    types::ProjectState p = two_clip_project();
    p.project_info.name = std::string("\xff\xfe", 2);  // not UTF-8: the writer refuses it
    EXPECT_EQ(project_revision(p), fmt::format("0:{:016x}", python_revision_hash("")));
}

// A large project's text is gathered in several blocks before it is
// hashed; the blocks must hash as the one string would (SipHash13 itself
// is checked against Python in its own tests).
TEST(ProjectRevision, ATextOfManyBlocksHashesAsTheWholeString) {
    types::ProjectState p = two_clip_project();
    auto& clips = p.sequences[0].tracks[0].clips;
    for (int i = 0; i < 1500; ++i) clips.push_back(media_clip(1000 + i, 1, 20 + i, 20.5 + i));
    const std::string text = *json::to_text(p);
    ASSERT_GT(text.size(), 4u * 64 * 1024);
    utils::SipHash13 whole;
    whole.write_le<std::uint64_t>(text.size());
    whole.write(text);
    EXPECT_EQ(project_revision(p), fmt::format("{}:{:016x}", text.size(), whole.finish()));
}

TEST(ClipSpans, MediaClipsOfEveryTrackOnly) {
    const ClipSpans spans = clip_spans(two_clip_project());
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans.at(uid(12)).track_id, uid(1));
    EXPECT_DOUBLE_EQ(spans.at(uid(12)).start, 10);
    EXPECT_DOUBLE_EQ(spans.at(uid(12)).end, 12.5);
    EXPECT_FALSE(spans.contains(uid(13)));
}

TEST(VerifyOp, ChecksEachKindAgainstTheProjectAfter) {
    const types::ProjectState project = two_clip_project();
    types::ProjectState no_active = project;
    no_active.active_sequence_id.reset();
    types::ProjectState with_bins = project;
    with_bins.media_folders = {{uid(70), "Selects", std::nullopt}, {uid(71), "Inner", uid(70)}};
    types::MediaItem a;
    a.id = uid(80);
    a.folder_id = uid(70);
    types::MediaItem b;
    b.id = uid(81);
    with_bins.media_items = {a, b};
    types::ProjectState vfx = project;
    types::VfxPreview approved;
    approved.id = uid(60);
    approved.clip_id = uid(12);
    approved.source_track_id = uid(1);
    approved.status = types::VfxPreviewStatus::Approved;
    types::VfxPreview rejected = approved;
    rejected.id = uid(61);
    rejected.clip_id = uid(99);
    rejected.status = types::VfxPreviewStatus::Rejected;
    vfx.project_settings.vfx_previews = {approved, rejected};

    ClipSpans before = clip_spans(project);
    before[uid(11)].end = 10;  // a 10-second clip before a trim of its tail
    const std::string c11 = uid(11).to_string();
    const std::string t1 = uid(1).to_string();
    struct Case {
        const char* name;
        std::string op;
        Json args;
        const types::ProjectState* after;
        std::optional<Check> want;
    };
    const Case cases[] = {
        {"trim to length", "trim_clip", {{"clip_id", c11}, {"duration_sec", 10}}, &project,
         Check{true, "duration 10.000s (wanted 10.000s)"}},
        {"trim missed", "trim_clip", {{"clip_id", c11}, {"duration_sec", 9}}, &project,
         Check{false, "duration 10.000s (wanted 9.000s)"}},
        {"trim of an unknown clip", "trim_clip", {{"clip_id", uid(99).to_string()}, {"duration_sec", 9}}, &project,
         std::nullopt},
        {"trim without duration", "trim_clip", {{"clip_id", c11}}, &project, std::nullopt},
        {"move", "move_clip", {{"clip_id", uid(12).to_string()}, {"start_sec", 10.02}, {"track_id", t1}}, &project,
         Check{true, fmt::format("start 10.000s on track {}", t1)}},
        {"move to another track", "move_clip",
         {{"clip_id", uid(12).to_string()}, {"start_sec", 10}, {"track_id", uid(2).to_string()}}, &project,
         Check{false, fmt::format("start 10.000s on track {}", t1)}},
        {"delete of a clip that never existed", "delete_clip", {{"clip_id", uid(99).to_string()}}, &project,
         Check{true, "clip removed"}},
        {"delete left the clip", "delete_clip", {{"clip_id", c11}}, &project, Check{false, "clip removed"}},
        {"delete with a bad id", "delete_clip", {{"clip_id", "nope"}}, &project, std::nullopt},
        {"remove none", "remove_clips", {{"clip_ids", Json::array()}}, &project, Check{true, "0/0 clips removed"}},
        {"remove some", "remove_clips", {{"clip_ids", {c11, uid(98).to_string(), 7, "x"}}}, &project,
         Check{false, "1/2 clips removed"}},
        {"tail trim of 1.5 s on a 10 s clip", "trim_clip_range", {{"clip_id", c11}, {"tail_delta_sec", 1.5}},
         &project, Check{false, "duration 10.000s (wanted 8.500s)"}},
        {"range trim that matches", "trim_clip_range", {{"clip_id", c11}, {"head_delta_sec", "x"}}, &project,
         Check{true, "duration 10.000s (wanted 10.000s)"}},
        {"add within 1/30 s + 1 ms with no active sequence", "add_clip_from_media",
         {{"track_id", t1}, {"start_sec", 10.03}}, &no_active,
         Check{true, fmt::format("clip at 10.030s on track {}", t1)}},
        {"add beyond 1/25 s + 1 ms", "insert_clip_from_media", {{"track_id", t1}, {"start_sec", 10.05}}, &project,
         Check{false, fmt::format("clip at 10.050s on track {}", t1)}},
        {"add without track", "add_clip_from_media", {{"start_sec", 1}}, &project, std::nullopt},
        {"folder at the top", "create_media_folder", {{"name", "Selects"}}, &with_bins,
         Check{true, "folder 'Selects' exists"}},
        {"folder under a parent", "create_media_folder", {{"name", "Inner"}, {"parent_id", uid(70).to_string()}},
         &with_bins, Check{true, "folder 'Inner' exists"}},
        {"folder not at the top", "create_media_folder", {{"name", "Inner"}, {"parent_id", "bad"}}, &with_bins,
         Check{false, "folder 'Inner' exists"}},
        {"moved into the bin", "move_media_to_folder",
         {{"media_ids", {uid(80).to_string()}}, {"target_folder_id", uid(70).to_string()}}, &with_bins,
         Check{true, "1/1 items in target folder"}},
        {"one not moved", "move_media_to_folder",
         {{"media_ids", {uid(80).to_string(), uid(81).to_string()}}, {"target_folder_id", uid(70).to_string()}},
         &with_bins, Check{false, "1/2 items in target folder"}},
        {"approved on its source track", "approve_vfx_preview", {{"preview_id", uid(60).to_string()}}, &vfx,
         Check{true, fmt::format("result on source track {}", t1)}},
        {"rejected and gone", "reject_vfx_preview", {{"preview_id", uid(61).to_string()}}, &vfx,
         Check{true, "preview removed, history kept"}},
        {"unknown preview", "approve_vfx_preview", {{"preview_id", uid(62).to_string()}}, &vfx, std::nullopt},
        {"an operation without a check", "split_clip", {{"clip_id", c11}}, &project, std::nullopt},
        {"args that are not an object", "delete_clip", Json::array({c11}), &project, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_op(c.op, c.args, before, *c.after), c.want) << c.name;
}

TEST(VerifyOp, ArgumentReaders) {
    EXPECT_EQ(arg_f64(Json{{"start_sec", 3}}), 3.0);
    EXPECT_EQ(arg_f64(Json{{"start_sec", "3"}}), std::nullopt);
    EXPECT_EQ(arg_uuid(Json{{"id", uid(5).to_string()}}, "id"), uid(5));
    EXPECT_EQ(arg_uuid(Json{{"id", 5}}, "id"), std::nullopt);
    EXPECT_EQ(arg_uuid_list(Json{uid(1).to_string(), 2, "x", uid(3).to_string()}),
              (std::vector<utils::Uuid>{uid(1), uid(3)}));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::change_verify
