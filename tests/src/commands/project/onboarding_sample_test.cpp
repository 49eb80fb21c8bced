#include "commands/project/onboarding_sample.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/onboarding_sample_install.hpp"
#include "ipc/dispatch.hpp"
#include "server/client.hpp"
#include "server/onboarding_sample.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/onboarding_sample_stand_in.hpp"
#include "support/product_server_stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StandInSampleFile;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
}

TEST(OnboardingSampleForms, DigestsMustBeSixtyFourHexDigits) {
    const fs::path cache = "/cache/onboarding-sample";
    const std::string good(64, 'a');
    EXPECT_EQ(cached_sample_file(cache, good), cache / good);
    EXPECT_EQ(cached_sample_file(cache, std::string(64, 'F')), cache / std::string(64, 'F'));  // upper case passes
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                   std::string(62, 'a') + "/x", std::string()}) {
        auto got = cached_sample_file(cache, bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error(), "sample manifest has a malformed hash: " + bad);
    }
}

TEST(OnboardingSampleForms, ManifestPathsStayInsideTheProject) {
    using Parts = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::optional<Parts>>> cases = {
        {".tavik/project.tavik", Parts{".tavik", "project.tavik"}},
        {"media//clip.mov", Parts{"media", "clip.mov"}},
        {"media/./clip.mov", Parts{"media", "clip.mov"}},
        {"media/", Parts{"media"}},
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"./clip.mov", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"media/../../escape", std::nullopt},
        {"media/..", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(sample_path_components(path), expected) << path;
}

TEST(OnboardingSampleForms, StringEscapingDoublesBackslashesFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(/Videos/Tavik/Sample)", R"(/Videos/Tavik/Sample)"},
        {R"(/a "quoted" \dir)", R"(/a \"quoted\" \\dir)"},
        {"line\nfeed\r\ttab", R"(line\nfeed\r\ttab)"},
        {R"(\n)", R"(\\n)"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tavik_string_escape(text), expected) << text;
}

class OnboardingSample : public ::testing::Test {
protected:
    test::ScratchDir scratch{"onboarding-sample"};
    test::ScopedEnv cache_home{"XDG_CACHE_HOME", (scratch.path() / "cache").string()};
    test::ScopedEnv data_home{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    // Quotes and backslashes in the folder show the project text's escaping.
    fs::path videos = scratch.path() / R"(Vid "eos\)";
    test::ScopedEnv project_home{"TAVIK_PROJECT_HOME_OVERRIDE", videos.string()};
    test::ProductServerStandIn server;
    test::OnboardingSampleStandIn sample{server};
    ipc::testing::FakeApp app;
    std::shared_ptr<state::app::AppState> main = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(main);
    std::shared_ptr<server::TavikServerClient> client;
    ipc::CommandDispatcher dispatcher;

    fs::path cache_dir() const { return scratch.path() / "cache" / "tavik" / "onboarding-sample"; }
    fs::path managed() const { return videos / "Tavik"; }

    void SetUp() override {
        auto created = server::TavikServerClient::create(server::ServerConfig{server.base_url(), ""});
        ASSERT_TRUE(created);
        client = std::make_shared<server::TavikServerClient>(std::move(*created));
        server.add_account("tok", "acct");
        client->set_access_token("tok");
        ASSERT_TRUE(app.managed().manage(client));
        state::register_local_project_catalog(app);
        state::manage_project_sessions(app.managed(), sessions);
        ASSERT_TRUE(register_onboarding_commands(dispatcher));
    }

    std::string call(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, std::move(body), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    static std::vector<StandInSampleFile> numbered(std::size_t count) {
        std::vector<StandInSampleFile> files;
        for (std::size_t i = 0; i < count; ++i) {
            files.push_back({"media/clip" + std::to_string(i) + ".mov", "bytes of clip " + std::to_string(i), {}});
        }
        return files;
    }

    // A sample that installs: the project text, its metadata, the
    // workspaces document and the example still.
    static std::vector<StandInSampleFile> installable() {
        return {
            {".tavik/project.tavik",
             "project \"Sample\" {\n  media \"${SAMPLE_ROOT}/media/a.mov\"\n  still \"${SAMPLE_ROOT}/s.png\"\n"
             "  root \"${SAMPLE_ROOT}\"\n}\n",
             {}},
            {".tavik/meta.json",
             R"({"version":2,"project_id":" 6F9619FF-8B86-D011-B42D-00C04FC964FF ","name":"Sample","zeta":1})", {}},
            {".tavik/onboarding-sample.json", R"({"workspaces":[{"id":"w1","title":"Story"}]})", {}},
            {".tavik/onboarding-sample/example-still.png", "PNG still", {}},
            {"media//a.mov", "movie", {}},
        };
    }
};

TEST_F(OnboardingSample, PrefetchFetchesThirteenFilesInGroupsOfSixAndThenNothing) {
    sample.set_delay(150ms);
    const auto files = numbered(13);
    sample.offer(files);
    EXPECT_EQ(call("onboarding_prefetch_sample"), "json:null");
    EXPECT_EQ(sample.downloads(), 13U);
    EXPECT_LE(sample.most_at_once(), SAMPLE_DOWNLOADS_AT_ONCE);
    EXPECT_GE(sample.most_at_once(), 2U) << "the downloads of a group run side by side";
    // No file of a group starts before every file of the group before has ended.
    const auto timeline = sample.timeline();
    auto at = [&](const std::string& entry) {
        return std::ranges::find(timeline, entry) - timeline.begin();
    };
    for (std::size_t later = 6; later < 13; ++later) {
        const std::size_t group_start = later < 12 ? 0 : 6;
        for (std::size_t earlier = group_start; earlier < group_start + 6; ++earlier) {
            EXPECT_LT(at("end " + std::to_string(earlier)), at("start " + std::to_string(later)))
                << earlier << " before " << later;
        }
    }
    // Every cache file is named by its content's digest (b3sum agrees) and
    // no partial download is left.
    const auto cached = entries(cache_dir());
    ASSERT_EQ(cached.size(), 13U);
    for (const auto& name : cached) {
        const auto digest = test::shell_output("b3sum --no-names " + test::shell_quote((cache_dir() / name).string()));
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->substr(0, 64), name.string());
    }
    EXPECT_EQ(call("onboarding_prefetch_sample"), "json:null");
    EXPECT_EQ(sample.downloads(), 13U) << "a cached file is not fetched again";
}

TEST_F(OnboardingSample, TwoPrefetchesTogetherDownloadEachFileOnce) {
    sample.set_delay(100ms);
    sample.offer(numbered(4));
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call("onboarding_prefetch_sample", nlohmann::json::object(),
                                                          "main", &app, first)));
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call("onboarding_prefetch_sample", nlohmann::json::object(),
                                                          "main", &app, second)));
    EXPECT_EQ(ipc::testing::show(first.wait()), "json:null");
    EXPECT_EQ(ipc::testing::show(second.wait()), "json:null");
    EXPECT_EQ(sample.downloads(), 4U);
}

TEST_F(OnboardingSample, PrefetchOutcomesTable) {
    struct Case {
        const char* name;
        std::vector<StandInSampleFile> files;
        std::string answer;
        std::size_t cached;
    };
    const std::string wrong(64, '0');
    const std::string upper = [] {
        std::string d = utils::blake3_hex("same bytes");
        std::ranges::transform(d, d.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return d;
    }();
    const std::vector<Case> cases = {
        {"an empty sample", {}, "json:null", 0},
        {"a digest mismatch caches nothing", {{"a.mov", "bytes", wrong}},
         R"(error:"network error: downloaded media content hash mismatch")", 0},
        {"an upper-case digest passes the form but not the download", {{"a.mov", "same bytes", upper}},
         R"(error:"network error: downloaded media content hash mismatch")", 0},
        {"a malformed digest", {{"a.mov", "x", std::string(63, 'a')}},
         R"(error:"sample manifest has a malformed hash: )" + std::string(63, 'a') + "\"", 0},
        {"two paths of one digest share a file", {{"a.mov", "twin", {}}, {"b/a.mov", "twin", {}}}, "json:null", 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache_dir());
        sample.offer(c.files);
        EXPECT_EQ(call("onboarding_prefetch_sample"), c.answer) << c.name;
        EXPECT_EQ(entries(cache_dir()).size(), c.cached) << c.name;
    }
    EXPECT_FALSE(fs::exists(cache_dir() / wrong));
}

TEST_F(OnboardingSample, WithoutASampleOrASignInNothingHappens) {
    EXPECT_EQ(call("onboarding_prefetch_sample"), "json:null");
    EXPECT_EQ(call("onboarding_install_sample", {{"name", "First"}}), "json:null");
    EXPECT_FALSE(fs::exists(managed()));
    EXPECT_FALSE(fs::exists(cache_dir()));
    client->set_access_token(std::nullopt);
    EXPECT_EQ(call("onboarding_prefetch_sample"), R"x(error:"not authenticated (no active session)")x");
}

TEST_F(OnboardingSample, ACachedFileIsTrustedAsItIs) {
    const auto files = numbered(1);
    const std::string digest = test::OnboardingSampleStandIn::digest_of(files[0]);
    write_file(cache_dir() / digest, "damaged");
    sample.offer(files);
    EXPECT_EQ(call("onboarding_prefetch_sample"), "json:null");
    EXPECT_EQ(sample.downloads(), 0U);
    EXPECT_EQ(read_file(cache_dir() / digest), "damaged");
}

TEST_F(OnboardingSample, InstallsTwiceUnderOneNameWithTwoIdentities) {
    sample.offer(installable());
    const std::string first = call("onboarding_install_sample", {{"name", "My Film"}});
    const std::string second = call("onboarding_install_sample", {{"name", "My Film"}});
    ASSERT_TRUE(first.starts_with("json:")) << first;
    ASSERT_TRUE(second.starts_with("json:")) << second;
    const auto a = nlohmann::json::parse(first.substr(5));
    const auto b = nlohmann::json::parse(second.substr(5));
    EXPECT_EQ(a["root"], (managed() / "My Film").string());
    EXPECT_EQ(b["root"], (managed() / "My Film 1").string());
    EXPECT_EQ(a["workspaces"], nlohmann::json::parse(R"({"workspaces":[{"id":"w1","title":"Story"}]})"));
    EXPECT_EQ(first.find(R"({"root":)"), 5U) << "root is written first";

    const fs::path root = a["root"].get<std::string>();
    EXPECT_FALSE(fs::exists(root / ".tavik" / "onboarding-sample.json"));
    EXPECT_TRUE(fs::exists(root / ".tavik" / "onboarding-sample" / "example-still.png"));
    EXPECT_EQ(read_file(root / "media" / "a.mov"), "movie");
    const std::string escaped = tavik_string_escape(root.string());
    EXPECT_NE(escaped, root.string()) << "the folder holds a quote and a backslash";
    EXPECT_EQ(read_file(root / ".tavik" / "project.tavik"),
              "project \"Sample\" {\n  media \"" + escaped + "/media/a.mov\"\n  still \"" + escaped +
                  "/s.png\"\n  root \"" + escaped + "\"\n}\n");

    auto jq = [](const fs::path& folder, const std::string& filter) {
        return test::shell_output("jq -c " + test::shell_quote(filter) + " " +
                                  test::shell_quote((folder / ".tavik" / "meta.json").string()))
            .value_or("jq did not run");
    };
    const fs::path other = b["root"].get<std::string>();
    EXPECT_EQ(jq(root, "[.name, .version, .zeta]"), "[\"My Film\",3,1]\n");
    EXPECT_EQ(jq(other, ".name"), "\"My Film\"\n");
    const std::string id_a = jq(root, ".project_id");
    const std::string id_b = jq(other, ".project_id");
    EXPECT_NE(id_a, id_b);
    EXPECT_NE(id_a, "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"\n");
    // Sorted keys, two-space indentation, one final line feed.
    const std::string meta = read_file(root / ".tavik" / "meta.json");
    EXPECT_TRUE(meta.starts_with("{\n  \"name\": \"My Film\",\n  \"project_id\": ")) << meta;
    EXPECT_TRUE(meta.ends_with("\n}\n")) << meta;
}

TEST_F(OnboardingSample, AFailedFillRemovesTheClaimedFolder) {
    struct Case {
        const char* name;
        std::vector<StandInSampleFile> files;
        std::string answer;
    };
    auto with = [](std::vector<StandInSampleFile> files, StandInSampleFile replaced) {
        for (auto& f : files) {
            if (f.path == replaced.path) f = replaced;
        }
        return files;
    };
    auto plus = [](std::vector<StandInSampleFile> files, StandInSampleFile extra) {
        files.push_back(std::move(extra));
        return files;
    };
    const std::vector<Case> cases = {
        {"a path that climbs out", plus(installable(), {"media/../../../escape.txt", "x", {}}),
         R"(error:"Project repository error: sample manifest path escapes the project: media/../../../escape.txt")"},
        {"an absolute path", plus(installable(), {"/tmp/abs.txt", "x", {}}),
         R"(error:"Project repository error: sample manifest path escapes the project: /tmp/abs.txt")"},
        {"a workspaces document that is not JSON", with(installable(), {".tavik/onboarding-sample.json", "{nope", {}}),
         "error:"},
        {"metadata that is an array", with(installable(), {".tavik/meta.json", "[1,2]", {}}),
         R"(error:"sample meta.json is not an object")"},
        {"metadata without an id", with(installable(), {".tavik/meta.json", R"({"name":"x"})", {}}),
         R"(error:"sample project has no project_id")"},
    };
    for (const Case& c : cases) {
        sample.offer(c.files);
        const std::string got = call("onboarding_install_sample", {{"name", "Broken"}});
        EXPECT_TRUE(got.starts_with(c.answer)) << c.name << ": " << got;
        EXPECT_TRUE(entries(managed()).empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
    sample.offer(installable());
    EXPECT_EQ(call("onboarding_install_sample", {{"name", "a/b"}}),
              R"(error:"Edit rejected: Project name must be one portable folder name")");
}

TEST_F(OnboardingSample, LandsTheExampleStillOnce) {
    EXPECT_EQ(call("onboarding_land_example"), R"(error:{"code":"EditRejected","details":"no project is open"})");
    sample.offer(installable());
    const std::string installed = call("onboarding_install_sample", {{"name", "Landing"}});
    ASSERT_TRUE(installed.starts_with("json:")) << installed;
    const fs::path root = nlohmann::json::parse(installed.substr(5))["root"].get<std::string>();
    runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(path);
    }(*main, (root / ".tavik" / "project.tavik").string()));

    const fs::path landed = root / ".tavik" / "ai-studio" / "media" / "results" / "onboarding-example.png";
    const std::string expected = "json:" + nlohmann::json(landed.string()).dump();
    EXPECT_EQ(call("onboarding_land_example"), expected);
    EXPECT_EQ(read_file(landed), "PNG still");
    write_file(root / ".tavik" / "onboarding-sample" / "example-still.png", "changed still");
    EXPECT_EQ(call("onboarding_land_example"), expected);
    EXPECT_EQ(read_file(landed), "PNG still") << "a second landing copies nothing";
}

}  // namespace
}  // namespace tavik::commands::project
