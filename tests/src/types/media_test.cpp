// Media pool records and the project's settings and information block:
// reading against the reference table, what is written when, the cache
// pointers, path equality, refusals of unstorable values and generated
// documents through every form.

#include "types/media.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ipc/args.hpp"
#include "../ipc/ipc_test_support.hpp"
#include "record_gen.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "record_table.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"
#include "types/project_dir.hpp"
#include "types/settings.hpp"

namespace tavik::types {
namespace {

using testing::outcomes_of;

const utils::Uuid kMediaId = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c0");

TEST(MediaRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"MediaInfo", outcomes_of<MediaInfo>()},
        {"Playability", outcomes_of<Playability>()},
        {"OptionalPlayability", outcomes_of<std::optional<Playability>>()},
        {"MediaFolder", outcomes_of<MediaFolder>()},
        {"MediaFolderList", outcomes_of<std::vector<MediaFolder>>()},
        {"MediaItem", outcomes_of<MediaItem>()},
        {"ProxyProfile", outcomes_of<ProxyProfile>()},
        {"ProjectSettings", outcomes_of<ProjectSettings>()},
        {"ProjectInfo", outcomes_of<ProjectInfo>()},
        {"ProjectState", outcomes_of<ProjectState>()},
        {"ImportMode", outcomes_of<ImportMode>()},
        {"ImportRecord", outcomes_of<ImportRecord>()},
    };
    EXPECT_GT(testing::check_table("media_cases.jsonl", types), 0u);
}

MediaItem minimal_item() {
    MediaItem item;
    item.id = kMediaId;
    item.file_path = "/m/a.mov";
    item.file_name = "a.mov";
    return item;
}

TEST(MediaItem, MinimalObjectWritesAllSixteenKeys) {
    const auto item = json::from_text<MediaItem>(
        R"({"file_name":"a.mov","media_info":[0,0,0,1,0,"","",false,0,0],"proxy_profile":"quality",)"
        R"("file_path":"/m/a.mov","id":"67E55044-10B1-426F-9247-BB680E5FE0C0"})");
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_EQ(item->proxy_profile, std::nullopt);
    EXPECT_EQ(*item, minimal_item());
    EXPECT_EQ(*json::to_text(*item),
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c0","file_path":"/m/a.mov",)"
              R"("file_name":"a.mov","clip_name":null,"media_info":{"duration":0.0,"width":0,)"
              R"("height":0,"pixel_aspect_ratio":1.0,"fps":0.0,"codec_video":"","codec_audio":"",)"
              R"("has_audio":false,"channels":0,"sample_rate":0},"display_rotation_degrees":0,)"
              R"("display_flip_horizontal":false,"thumbnail_path":null,"is_offline":false,)"
              R"("folder_id":null,"proxy_path":null,"description":null,"tags":[],)"
              R"("transcript":null,"color":{},"playability":null})");
}

TEST(MediaItem, CachePointers) {
    MediaItem item = minimal_item();
    item.is_offline = true;
    item.tags = {"a"};
    item.thumbnail_path = "/cache/t.jpg";
    item.proxy_path = "/cache/p.mov";
    item.proxy_profile = ProxyProfile::Quality;

    const MediaItem bare = without_cache_pointers(item);
    EXPECT_EQ(bare.thumbnail_path, std::nullopt);
    EXPECT_EQ(bare.proxy_path, std::nullopt);
    EXPECT_EQ(bare.proxy_profile, std::nullopt);
    EXPECT_TRUE(bare.is_offline);
    EXPECT_EQ(bare.tags, item.tags);
    EXPECT_EQ(item.proxy_profile, ProxyProfile::Quality);  // the original is untouched

    MediaItem adopting = item;
    MediaItem live = minimal_item();
    live.proxy_path = "/cache/q.mov";
    live.proxy_profile = ProxyProfile::Balanced;
    adopt_cache_pointers(adopting, live);
    EXPECT_EQ(adopting.thumbnail_path, std::nullopt);
    EXPECT_EQ(adopting.proxy_path, live.proxy_path);
    EXPECT_EQ(adopting.proxy_profile, ProxyProfile::Balanced);
    EXPECT_TRUE(adopting.is_offline);

    // The profile is in the item, never in its text.
    EXPECT_EQ(json::to_text(item)->find("proxy_profile"), std::string::npos);
}

TEST(MediaItem, EqualityComparesPathsByComponents) {
    MediaItem a = minimal_item();
    MediaItem b = a;
    b.file_path = "/m//a.mov/";
    EXPECT_EQ(a, b);
    b.proxy_path = "/p.mov";
    EXPECT_NE(a, b);
    b = a;
    b.media_info.duration = std::nan("");
    EXPECT_NE(b, b);
    a.media_info.duration = -0.0;
    b.media_info.duration = 0.0;
    EXPECT_EQ(a, b);
}

TEST(MediaItem, UnstorableValuesFailTheWholeWrite) {
    MediaItem item = minimal_item();
    item.thumbnail_path = "/cache/\xff\xfe.jpg";
    const auto text = json::to_text(std::vector<MediaItem>{minimal_item(), item});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(),
              "cannot write media item 67e55044-10b1-426f-9247-bb680e5fe0c0: `thumbnail_path` is "
              "not valid UTF-8: /cache/\xef\xbf\xbd\xef\xbf\xbd.jpg");
    EXPECT_FALSE(json::to_value(item));

    // A probe's 0/0 frame rate would be written as null and never read back.
    item = minimal_item();
    item.media_info.fps = std::numeric_limits<double>::quiet_NaN();
    std::string out = "kept";
    EXPECT_FALSE(json::append_text(out, item));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(json::to_pretty_text(item));
    EXPECT_FALSE(json::to_value(item));
}

TEST(ProjectSettings, DefaultsAndWrittenForm) {
    const ProjectSettings defaults;
    EXPECT_EQ(defaults.default_fps, 29.97);
    EXPECT_EQ(*json::to_text(defaults),
              R"({"default_sequence_width":1920,"default_sequence_height":1080,"default_fps":29.97,)"
              R"("scratch_disk_path":null,"proxy_profile":"performance","color":{)"
              R"("default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709"}})");
    EXPECT_EQ(json::to_value(defaults)->at("default_fps").dump(), "29.97");

    ProjectSettings next = defaults;
    next.default_fps = std::nextafter(29.97, 30.0);
    EXPECT_NE(next, defaults);
    EXPECT_EQ(*json::to_text(next.default_fps), "29.970000000000002");
}

TEST(ProjectSettings, ReadAsIpcArgument) {
    ipc::testing::FakeApp app;
    ipc::testing::Recorder recorder;
    const auto call_with = [&](nlohmann::json args) {
        return ipc::testing::make_call("init_directory_project", std::move(args), "main", &app,
                                       recorder);
    };
    auto absent = ipc::optional_json_arg<ProjectSettings>(call_with({{"other", 1}}), "settings");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    auto null = ipc::optional_json_arg<ProjectSettings>(call_with({{"settings", nullptr}}), "settings");
    ASSERT_TRUE(null);
    EXPECT_EQ(*null, std::nullopt);
    auto array = ipc::optional_json_arg<ProjectSettings>(
        call_with({{"settings", {1280, 720, 25, nullptr}}}), "settings");
    ASSERT_TRUE(array && *array);
    EXPECT_EQ((*array)->default_sequence_width, 1280u);
    auto text = ipc::optional_json_arg<ProjectSettings>(call_with({{"settings", "x"}}), "settings");
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message.find("invalid type: string \"x\", expected struct ProjectSettings"),
              std::string::npos)
        << text.error().message;
}

TEST(ProjectInfo, DateTimesAgainstGnuDate) {
    // Offsets convert to UTC; the fraction is written in 0, 3, 6 or 9 digits.
    const char* inputs[] = {"2024-05-01T12:20:30.12+02:00", "1999-12-31T23:59:59.000001-05:30",
                            "2024-02-29T00:00:00Z", "2030-01-01T00:00:00.123456789+00:00"};
    for (const char* in : inputs) {
        const auto info = json::from_text<ProjectInfo>(std::string(R"({"name":"n","created_at":")") + in +
                                                       R"(","modified_at":"2024-01-01T00:00:00Z"})");
        ASSERT_TRUE(info) << info.error().to_string();
        const auto ns = test::shell_output(std::string("date -u -d '") + in + "' +%s%N");
        ASSERT_TRUE(ns);
        EXPECT_EQ(info->created_at.time_since_epoch().count(), std::stoll(*ns)) << in;
    }
    ProjectInfo info{"n", std::nullopt, json::UtcDateTime{std::chrono::milliseconds{1'714'558'830'120}},
                     json::UtcDateTime{std::chrono::microseconds{1'714'558'830'000'001}}};
    EXPECT_EQ(*json::to_text(info),
              R"({"name":"n","file_path":null,"created_at":"2024-05-01T10:20:30.120Z",)"
              R"("modified_at":"2024-05-01T10:20:30.000001Z"})");
    info.file_path = "/p/\x80/.tavik/project.tavik";
    EXPECT_EQ(json::to_text(info).error().to_string(),
              "cannot write project info: `file_path` is not valid UTF-8: /p/\xef\xbf\xbd/.tavik/project.tavik");
}

class PoolGen {
public:
    explicit PoolGen(unsigned seed) : rng_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 1; }
    void make(double& v) {
        static constexpr double kSpecial[] = {0.0, -0.0, 1.0, 29.97, 1e16, 2.5e-7, 1e300};
        v = pick(3) == 0 ? kSpecial[pick(7)]
                         : std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(80) - 40);
    }
    void make(bool& v) { v = coin(); }
    void make(std::string& v) {
        static const char* kTexts[] = {"", "B-roll", "\xc3\xa9\"\\\n", "/media/a b.mov"};
        v = kTexts[pick(4)];
    }
    template <class T>
    void make(std::vector<T>& list) {
        list.resize(static_cast<std::size_t>(pick(4)));
        for (T& e : list) make(e);
    }
    template <class T>
    void make(std::optional<T>& v) {
        if (coin()) {
            make(v.emplace());
        } else {
            v.reset();
        }
    }
    void make(utils::Uuid& id) { id = utils::Uuid::v4(); }
    void make(std::uint32_t& v) { v = static_cast<std::uint32_t>(pick(100000)); }
    void make(MediaInfo& m) {
        make(m.duration), make(m.width), make(m.height), make(m.pixel_aspect_ratio), make(m.fps);
        make(m.codec_video), make(m.codec_audio), make(m.has_audio), make(m.channels),
            make(m.sample_rate);
    }
    void make(MediaItem& i) {
        make(i.id), make(i.file_path), make(i.file_name), make(i.clip_name), make(i.media_info);
        i.display_rotation_degrees = static_cast<std::int16_t>(pick(65536) - 32768);
        make(i.display_flip_horizontal), make(i.thumbnail_path), make(i.is_offline);
        make(i.folder_id), make(i.proxy_path), make(i.description), make(i.tags);
        make(i.transcript);
        if (coin()) i.playability = static_cast<Playability>(pick(3));
        if (coin()) i.color.source = ColorSpace{};
    }
    void make(MediaFolder& f) { make(f.id), make(f.name), make(f.parent_id); }
    void make(VfxPreview& p) {
        make(p.id), make(p.sequence_id), make(p.clip_id), make(p.media_id), make(p.prompt);
        p.staged_at = json::UtcDateTime{std::chrono::nanoseconds{pick(1'000'000'000)}};
        p.status = static_cast<VfxPreviewStatus>(pick(3));
    }
    void make(ProjectSettings& s) {
        make(s.default_sequence_width), make(s.default_sequence_height), make(s.default_fps);
        make(s.scratch_disk_path);
        s.proxy_profile = static_cast<ProxyProfile>(pick(3));
        make(s.vfx_previews);
    }
    void make(ProjectState& d) {
        make(d.project_info.name), make(d.project_info.file_path);
        d.project_info.created_at = json::UtcDateTime{std::chrono::microseconds{pick(1 << 30)}};
        d.project_info.modified_at = json::UtcDateTime{std::chrono::nanoseconds{pick(1 << 30)}};
        make(d.media_items), make(d.media_folders), make(d.project_settings);
        clip::testing::Gen g(static_cast<unsigned>(pick(1 << 20)));
        for (int i = pick(3); i > 0; --i) d.sequences.push_back(clip::testing::make_sequence(g, pick(3), pick(3)));
        if (!d.sequences.empty() && coin()) d.active_sequence_id = d.sequences.back().id;
        if (coin()) make(d.active_sequence_id);  // may name no sequence
        d.is_dirty = coin();
    }

private:
    std::mt19937 rng_;
};

// The document has no equality: what must hold is that every form reads
// back to a document that writes the same compact bytes, with the unsaved
// flag cleared whatever it was.
TEST(ProjectState, GeneratedDocumentsRoundTripAndRewriteAlike) {
    PoolGen gen(12);
    for (int i = 0; i < 150; ++i) {
        ProjectState doc;
        gen.make(doc);
        const auto compact = json::to_text(doc);
        const auto pretty = json::to_pretty_text(doc);
        const auto tree = json::to_value(doc);
        ASSERT_TRUE(compact && pretty && tree);
        SCOPED_TRACE(*compact);
        EXPECT_EQ(json::to_text(doc), compact) << "same document, same bytes";
        EXPECT_EQ(testing::without_layout(*pretty), *compact);
        EXPECT_NE(pretty->back(), '\n');
        EXPECT_EQ(nlohmann::json::parse(*compact), *tree);
        EXPECT_TRUE(tree->dump().starts_with(R"({"active_sequence_id":)")) << "a tree sorts its keys";
        for (const json::Result<ProjectState>& back :
             {json::from_text<ProjectState>(*compact), json::from_text<ProjectState>(*pretty),
              json::from_value<ProjectState>(*tree)}) {
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_FALSE(back->is_dirty);
            EXPECT_EQ(json::to_text(*back), compact);
        }
        const ProjectState copy = doc;
        EXPECT_EQ(copy.is_dirty, doc.is_dirty);
        EXPECT_EQ(json::to_text(copy), compact);
        if (HasFailure()) return;
    }
}

TEST(ProjectState, IpcAnswerIsTheCompactTextOrNull) {
    EXPECT_EQ(*project_answer_text(nullptr), "null");
    ProjectState doc;
    doc.project_info.name = "Demo";
    doc.is_dirty = true;
    EXPECT_EQ(*project_answer_text(&doc),
              R"({"project_info":{"name":"Demo","file_path":null,"created_at":"1970-01-01T00:00:00Z",)"
              R"("modified_at":"1970-01-01T00:00:00Z"},"media_items":[],"media_folders":[],)"
              R"("project_settings":{"default_sequence_width":1920,"default_sequence_height":1080,)"
              R"("default_fps":29.97,"scratch_disk_path":null,"proxy_profile":"performance",)"
              R"("color":{"default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709"}},)"
              R"("sequences":[],"active_sequence_id":null})");
    // A path that cannot be stored fails the whole answer, naming the record.
    MediaItem item = minimal_item();
    item.file_path = "/m/\xff.mov";
    doc.media_items.push_back(item);
    const auto text = project_answer_text(&doc);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().to_string().find("not valid UTF-8"), std::string::npos) << text.error().to_string();
}

}  // namespace
}  // namespace tavik::types
