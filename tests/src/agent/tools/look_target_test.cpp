// Look targets: bin items first (id before a file-name part, offline
// refused, kinds from the extension or the codec, HTML compositions), then
// the AI studio's results, clips and composites, personal workspace
// documents before the project's canvas, and the resolver's own refusals
// when nothing is found. Generated videos probed on the real engine are in
// look_target_real_runtime_test.cpp.

#include "agent/tools/look_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::look_target {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::MediaKindValue;

types::MediaItem bin_item(std::string name, std::string codec = "", double duration = 0) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = "/media/" + name;
    item.file_name = std::move(name);
    item.media_info.codec_video = std::move(codec);
    item.media_info.duration = duration;
    item.media_info.fps = 25;
    item.media_info.width = 640;
    item.media_info.height = 360;
    return item;
}

class LookTargetTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "workspace"; }
    fs::path media() const { return root() / ".tavik" / "ai-studio" / "media"; }
    fs::path touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        return file;
    }
    std::shared_ptr<state::app::AppState> state(std::vector<types::MediaItem> items, bool saved = true) {
        types::ProjectState project;
        project.media_items = std::move(items);
        if (saved) {
            touch(root() / ".tavik" / "project.tavik");
            project.project_info.file_path = (root() / ".tavik" / "project.tavik").string();
        }
        return state::app::AppState::create(project, 10);
    }
    // A canvas whose one page holds the overlay composite `id` rendered to `file`.
    static json composite_document(const std::string& id, const fs::path& file) {
        json render = {{"status", "ready"}, {"path", file.string()}};
        return {{"pages", json::array({{{"graph",
                                         {{"nodes", json::array({{{"id", id},
                                                                  {"kind", "overlay-composite"},
                                                                  {"data", {{"render", render}}}}})},
                                          {"edges", json::array()}}}}})}};
    }
    void space_graph(const json& document) {
        fs::create_directories(root() / ".tavik" / "ai-studio");
        std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json") << document.dump();
    }
    LookResolution resolve(LookEnv env, std::string query) {
        auto outcome = runtime::block_on(resolve_look_target(std::move(env), std::move(query)));
        EXPECT_TRUE(outcome) << outcome.error().to_string();
        return outcome ? std::move(*outcome) : LookResolution(LookRefusal{"<error>"});
    }
    static std::string refusal(const LookResolution& got) {
        const auto* refused = std::get_if<LookRefusal>(&got);
        return refused != nullptr ? refused->message : "<target>";
    }
    static LookTarget target(const LookResolution& got) {
        const auto* found = std::get_if<LookTarget>(&got);
        EXPECT_NE(found, nullptr) << refusal(got);
        return found != nullptr ? *found : LookTarget{};
    }
    test::ScratchDir dir_{"look-target"};
};

TEST(LookTargetItem, KindsLabelsAndCompositionsOfBinItems) {
    struct Row {
        std::string name;
        std::string codec;
        double duration;
        MediaKindValue kind;
        bool html;
    };
    for (const Row& row : {
             Row{"shot.mp4", "h264", 4, MediaKindValue::Video, false},
             Row{"still.png", "png", 0, MediaKindValue::Image, false},
             Row{"tone.wav", "", 3, MediaKindValue::Audio, false},
             Row{"clip.xyz", "h264", 4, MediaKindValue::Video, false},
             Row{"clip.xyz", "h264", 0, MediaKindValue::Image, false},
             Row{"clip.xyz", "", 4, MediaKindValue::Other, false},
             Row{"title.html", "html-composition", 8, types::MediaKind::from_path("title.html"), true},
             Row{"title.xyz", "html-composition", 8, MediaKindValue::Video, true},
             Row{"title.mp4", "html-composition-2", 8, MediaKindValue::Video, false},
         }) {
        const LookResolution got = target_from_item(bin_item(row.name, row.codec, row.duration));
        const auto* found = std::get_if<LookTarget>(&got);
        ASSERT_NE(found, nullptr) << row.name;
        EXPECT_EQ(found->kind, row.kind) << row.name << " " << row.codec << " " << row.duration;
        EXPECT_EQ(found->html_composition, row.html) << row.name << " " << row.codec;
        EXPECT_EQ(found->provenance, "user_imported");
        EXPECT_EQ(found->path, "/media/" + row.name);
        EXPECT_EQ(found->fps, 25.0);
        EXPECT_EQ(found->width, 640u);
        EXPECT_TRUE(found->references.empty());
    }
    types::MediaItem named = bin_item("a.png");
    EXPECT_EQ(std::get<LookTarget>(target_from_item(named)).label, "a.png");
    named.clip_name = "";
    EXPECT_EQ(std::get<LookTarget>(target_from_item(named)).label, "a.png");
    named.clip_name = "Opening";
    EXPECT_EQ(std::get<LookTarget>(target_from_item(named)).label, "Opening");
    EXPECT_EQ(std::get<LookTarget>(target_from_item(named)).name, "a.png");
    named.is_offline = true;
    EXPECT_EQ(std::get<LookRefusal>(target_from_item(named)).message, "a.png is offline: its file is missing from disk");
}

TEST_F(LookTargetTest, BinItemsByIdNameOrUniquePart) {
    types::MediaItem first = bin_item("beach-day.mp4", "h264", 6);
    types::MediaItem second = bin_item("beach-night.mp4", "h264", 6);
    // An id that another file name contains still names its own item.
    types::MediaItem third = bin_item("x.png");
    second.file_name = first.id.to_string() + "-night.mp4";
    auto project = state({first, second, third});
    EXPECT_EQ(target(resolve({nullptr, project, {}}, first.id.to_string())).name, "beach-day.mp4");
    EXPECT_EQ(target(resolve({nullptr, project, {}}, "BEACH-D")).name, "beach-day.mp4");
    EXPECT_EQ(target(resolve({nullptr, project, {}}, "x.png")).kind, MediaKindValue::Image);
}

TEST_F(LookTargetTest, RefusalsKeepTheResolversMessage) {
    types::MediaItem gone = bin_item("gone.mp4", "h264", 3);
    gone.is_offline = true;
    auto project = state({bin_item("beach-day.mp4"), bin_item("beach-night.mp4"), gone});
    touch(media() / "results" / "a.png");  // a result, but not reached by the queries below
    struct Row {
        std::string query;
        std::string message;
    };
    for (const Row& row : {
             Row{"", "empty media handle"},
             Row{"nothing", "no media matching 'nothing' in the media bin"},
             Row{"beach", "'beach' matches 2 media items (beach-day.mp4, beach-night.mp4) \u2014 use a more specific name"},
             Row{"results/a", "no media matching 'results/a' in the media bin"},
             Row{"gone", "gone.mp4 is offline: its file is missing from disk"},
         }) {
        EXPECT_EQ(refusal(resolve({nullptr, project, {}}, row.query)), row.message) << row.query;
    }
    // Without a saved project there is no AI studio to look in.
    auto unsaved = state({}, false);
    EXPECT_EQ(refusal(resolve({nullptr, unsaved, {}}, "a")), "no media matching 'a' in the media bin");
    EXPECT_EQ(target(resolve({nullptr, project, {}}, "a")).path, (media() / "results" / "a.png").string());
}

TEST_F(LookTargetTest, GeneratedResultsAndClips) {
    auto project = state({});
    const fs::path still = touch(media() / "results" / "r1.png");
    const fs::path source = touch(media() / "sources" / "in-1.png");
    std::ofstream(media() / "results" / "r1.json")
        << json{{"recipe",
                 {{"inputs", json::array({{{"kind", "image"}, {"filePath", source.string()}, {"fileName", "pose"}},
                                          {{"kind", "text"}, {"filePath", source.string()}}})}}}}
               .dump();
    const LookTarget result = target(resolve({nullptr, project, {}}, "r1"));
    EXPECT_EQ(result.path, still.string());
    EXPECT_EQ(result.name, "r1");
    EXPECT_EQ(result.label, "r1");
    EXPECT_EQ(result.kind, MediaKindValue::Image);
    EXPECT_EQ(result.provenance, "tavik_generated");
    EXPECT_EQ(result.duration, 0);
    EXPECT_FALSE(result.fps);
    EXPECT_FALSE(result.html_composition);
    ASSERT_EQ(result.references.size(), 1u);
    EXPECT_EQ(result.references[0].first, fs::canonical(source).string());
    EXPECT_EQ(result.references[0].second, "pose");

    // A clip the user brought into the studio keeps that provenance; probing
    // it needs the render engine, which is an error of the call.
    touch(media() / "clips" / "clip-walk.mp4");
    auto probed = runtime::block_on(resolve_look_target({nullptr, project, {}}, "walk"));
    ASSERT_FALSE(probed);
    EXPECT_NE(probed.error().to_string().find("MLT runtime is not available"), std::string::npos);
}

TEST_F(LookTargetTest, CompositesFromPersonalDocumentsOrTheProjectCanvas) {
    auto project = state({});
    const fs::path cache = media() / "composites";
    const fs::path own = touch(cache / "comp-1.png");
    const fs::path mine = touch(cache / "comp-1-mine.png");
    space_graph(composite_document("comp-1", own));
    auto documents = [](std::optional<std::vector<json>> listed) -> PersonalDocuments {
        return [listed]() -> runtime::Task<std::optional<std::vector<json>>> { co_return listed; };
    };

    const LookTarget canvas = target(resolve({nullptr, project, {}}, "comp-1"));
    EXPECT_EQ(canvas.path, fs::canonical(own).string());
    EXPECT_EQ(canvas.label, "Final composite comp-1");
    EXPECT_EQ(canvas.name, "comp-1");
    EXPECT_EQ(canvas.provenance, "tavik_generated");
    EXPECT_TRUE(canvas.references.empty());

    const json other = composite_document("comp-9", own);
    const json holding = composite_document("comp-1", mine);
    EXPECT_EQ(target(resolve({nullptr, project, documents(std::vector<json>{other, holding})}, "comp-1")).path,
              fs::canonical(mine).string());
    EXPECT_EQ(refusal(resolve({nullptr, project, documents(std::vector<json>{holding, holding})}, "comp-1")),
              "Image matches more than one Workspace; use a composite id unique to the target Workspace");
    // A failed listing, or documents without it, fall back to the canvas.
    EXPECT_EQ(target(resolve({nullptr, project, documents(std::nullopt)}, "comp-1")).path, fs::canonical(own).string());
    EXPECT_EQ(target(resolve({nullptr, project, documents(std::vector<json>{other})}, "comp-1")).path,
              fs::canonical(own).string());

    // A composite not ready yet is refused with the canvas's message.
    space_graph(composite_document("comp-2", cache / "missing.png"));
    EXPECT_EQ(refusal(resolve({nullptr, project, {}}, "comp-2")),
              "Composite result is missing; render it again before looking");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_target
