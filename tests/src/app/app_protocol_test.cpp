#include "app/app_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_chat_media.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::app_protocol {
namespace {

namespace fs = std::filesystem;

char pattern_byte(std::uint64_t offset) { return static_cast<char>(offset % 251); }

void write_pattern(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i);
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string drain(StreamResponse& response) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(response.file.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// One project with media inside and outside it, its system folder, a synced
// chat media folder and a completed download.
class StreamScheme : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("stream-scheme");
        const fs::path root = scratch_->path();
        write_pattern(root / "proj" / "clip.mp4", 10'000'000);
        write_pattern(root / "proj" / "small.wav", 1000);
        write_pattern(root / "proj" / "clip.MP4", 10);
        write_pattern(root / "proj" / "with space.mov", 10);
        write_pattern(root / "proj" / "empty.mp4", 0);
        write_pattern(root / "proj" / ".tavik" / "autosave" / "a.json", 10);
        write_pattern(root / "proj" / ".tavik" / "storage" / "s.png", 10);
        write_pattern(root / "proj" / ".tavik" / "trash" / "e1" / "files" / "f.png", 10);
        write_pattern(root / "proj" / ".tavik" / "trash" / "e1" / "direct.png", 10);
        write_pattern(root / "proj" / ".tavik" / "ai-studio" / "media" / "m.png", 10);
        write_pattern(root / "outside" / "ext.mp4", 10);
        fs::create_symlink(root / "outside" / "ext.mp4", root / "outside" / "alias.mp4");
        write_pattern(root / "chat" / "c.png", 10);
        write_pattern(root / "downloads" / "gen.mp4", 10);
        write_pattern(root / "other" / "x.mp4", 10);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        const fs::path downloads = fs::canonical(root() / "downloads");
        set_completed_download_check([downloads](const fs::path& path) {
            return path.parent_path() == downloads;
        });
    }
    void TearDown() override { set_completed_download_check(nullptr); }

    static fs::path root() { return fs::canonical(scratch_->path()); }
    static StreamMediaAccess project_access() {
        return StreamMediaAccess(root() / "proj", {root() / "outside" / "ext.mp4"});
    }
    static std::string uri(const fs::path& path) { return "stream://localhost" + path.string(); }

    static test::ScratchDir* scratch_;
};
test::ScratchDir* StreamScheme::scratch_ = nullptr;

enum class Access { project, empty, chat_only };

struct Case {
    const char* name;
    std::string uri;
    std::optional<std::string> origin;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range = std::nullopt;
    std::uint64_t first_byte = 0;  // offset of the body's first byte
    std::uint64_t length = 0;      // body length (ranged and whole-file answers)
    std::optional<std::string> allow_origin = std::nullopt;
    std::string body_text = {};    // bare-status answers
    Access access = Access::project;
};

TEST_F(StreamScheme, AnswersEveryRequestAsTheTableSays) {
    const fs::path proj = root() / "proj";
    const std::string clip = uri(proj / "clip.mp4");
    const std::vector<Case> cases = {
        {"no origin: served without CORS", clip, std::nullopt, std::nullopt, 200, std::nullopt, 0, 10'000'000},
        {"dev origin 1420", clip, "http://localhost:1420", "bytes=0-", 206, "bytes 0-2097151/10000000", 0,
         2'097'152, "http://localhost:1420"},
        {"dev origin 127.0.0.1:1520", clip, "http://127.0.0.1:1520", "bytes=0-", 206, "bytes 0-2097151/10000000",
         0, 2'097'152, "http://127.0.0.1:1520"},
        {"own page origin", clip, "tavik://localhost", std::nullopt, 200, std::nullopt, 0, 10'000'000,
         "tavik://localhost"},
        {"origin 1419", clip, "http://localhost:1419", std::nullopt, 403, std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"origin 1521", clip, "http://localhost:1521", std::nullopt, 403, std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"origin without port", clip, "http://localhost:", std::nullopt, 403, std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"origin with slash", clip, "http://localhost:1420/", std::nullopt, 403, std::nullopt, 0, 0, std::nullopt,
         "forbidden"},
        {"origin not visible ASCII counts as none", clip, "http://localhost:1420\x01", std::nullopt, 200,
         std::nullopt, 0, 10'000'000},
        {"http form names the same file", "http://stream.localhost" + (proj / "clip.mp4").string(), std::nullopt,
         "bytes=0-1", 206, "bytes 0-262143/10000000", 0, 262'144},
        {"scheme alone", "stream://localhost", std::nullopt, std::nullopt, 404, std::nullopt, 0, 0, std::nullopt,
         "not found"},
        {"unknown prefix", "stream://elsewhere" + (proj / "clip.mp4").string(), std::nullopt, std::nullopt, 404,
         std::nullopt, 0, 0, std::nullopt, "not found"},
        {"percent-encoded space", "stream://localhost" + proj.string() + "/with%20space.mov", std::nullopt,
         std::nullopt, 200, std::nullopt, 0, 10},
        {"query string is part of the path", clip + "?t=1", std::nullopt, std::nullopt, 403, std::nullopt, 0, 0,
         std::nullopt, "forbidden"},
        {"short range grows to 256 KiB", clip, std::nullopt, "bytes=0-1", 206, "bytes 0-262143/10000000", 0, 262'144},
        {"open range capped at 2 MiB", clip, std::nullopt, "bytes=100-", 206, "bytes 100-2097251/10000000", 100,
         2'097'152},
        {"suffix range is the last bytes", clip, std::nullopt, "bytes=-500", 206, "bytes 9999500-9999999/10000000",
         9'999'500, 500},
        {"suffix longer than the file", uri(proj / "small.wav"), std::nullopt, "bytes=-5000", 206,
         "bytes 0-999/1000", 0, 1000},
        {"zero suffix", uri(proj / "small.wav"), std::nullopt, "bytes=-0", 416, "bytes */1000"},
        {"suffix without a number reads from the start", uri(proj / "small.wav"), std::nullopt, "bytes=-", 206,
         "bytes 0-999/1000", 0, 1000},
        {"unparsable start reads from the start", clip, std::nullopt, "bytes=x-1", 206, "bytes 0-262143/10000000",
         0, 262'144},
        {"repeated unit prefix", uri(proj / "small.wav"), std::nullopt, "bytes=bytes=990-", 206,
         "bytes 990-999/1000", 990, 10},
        {"whole small file by range", uri(proj / "small.wav"), std::nullopt, "bytes=0-", 206, "bytes 0-999/1000", 0,
         1000},
        {"start at the end", uri(proj / "small.wav"), "http://localhost:1500", "bytes=1000-", 416, "bytes */1000", 0,
         0, "http://localhost:1500"},
        {"start past the end", uri(proj / "small.wav"), std::nullopt, "bytes=5000-6000", 416, "bytes */1000"},
        {"any range on an empty file", uri(proj / "empty.mp4"), std::nullopt, "bytes=0-", 416, "bytes */0"},
        {"empty file whole", uri(proj / "empty.mp4"), std::nullopt, std::nullopt, 200, std::nullopt, 0, 0},
        {"several ranges degrade to the first start", uri(proj / "small.wav"), std::nullopt, "bytes=10-20,30-40",
         206, "bytes 10-999/1000", 10, 990},
        {"refusal keeps the allowed origin", uri(root() / "other" / "x.mp4"), "http://localhost:1420", std::nullopt,
         403, std::nullopt, 0, 0, "http://localhost:1420", "forbidden"},
        {"autosave refused", uri(proj / ".tavik" / "autosave" / "a.json"), std::nullopt, std::nullopt, 403,
         std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"storage served", uri(proj / ".tavik" / "storage" / "s.png"), std::nullopt, std::nullopt, 200,
         std::nullopt, 0, 10},
        {"trash files served", uri(proj / ".tavik" / "trash" / "e1" / "files" / "f.png"), std::nullopt,
         std::nullopt, 200, std::nullopt, 0, 10},
        {"trash entry itself refused", uri(proj / ".tavik" / "trash" / "e1" / "direct.png"), std::nullopt,
         std::nullopt, 403, std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"outside media by its own path", uri(root() / "outside" / "ext.mp4"), std::nullopt, std::nullopt, 200,
         std::nullopt, 0, 10},
        {"outside media through a link", uri(root() / "outside" / "alias.mp4"), std::nullopt, std::nullopt, 403,
         std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"dot-dot out of the project", "stream://localhost" + proj.string() + "/../other/x.mp4", std::nullopt,
         std::nullopt, 403, std::nullopt, 0, 0, std::nullopt, "forbidden"},
        {"no session: project file refused", clip, std::nullopt, std::nullopt, 403, std::nullopt, 0, 0,
         std::nullopt, "forbidden", Access::empty},
        {"no session: completed download served", uri(root() / "downloads" / "gen.mp4"), std::nullopt,
         std::nullopt, 200, std::nullopt, 0, 10, std::nullopt, {}, Access::empty},
        {"no project: chat media served", uri(root() / "chat" / "c.png"), std::nullopt, std::nullopt, 200,
         std::nullopt, 0, 10, std::nullopt, {}, Access::chat_only},
        {"no project: project file refused", clip, std::nullopt, std::nullopt, 403, std::nullopt, 0, 0,
         std::nullopt, "forbidden", Access::chat_only},
        {"no project: download served", uri(root() / "downloads" / "gen.mp4"), std::nullopt, std::nullopt, 200,
         std::nullopt, 0, 10, std::nullopt, {}, Access::chat_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamMediaAccess access = c.access == Access::project ? project_access()
                                   : c.access == Access::empty ? StreamMediaAccess{}
                                   : StreamMediaAccess{}.with_synced_chat_media(root() / "chat");
        auto response = handle_stream_request({c.uri, c.origin, c.range}, access);
        ASSERT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.allow_origin);
        EXPECT_EQ(response.header("Content-Range"), c.content_range);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(response.header("Content-Length"), std::to_string(c.length));
            std::string body = c.status == 200 ? drain(response) : response.body;
            if (c.status == 200) {
                EXPECT_EQ(response.file_length, c.length);
            }
            ASSERT_EQ(body.size(), c.length);
            if (!body.empty()) {
                EXPECT_EQ(body.front(), pattern_byte(c.first_byte));
                EXPECT_EQ(body.back(), pattern_byte(c.first_byte + c.length - 1));
            }
        } else {
            EXPECT_EQ(response.body, c.body_text.empty() ? "range not satisfiable" : c.body_text);
            EXPECT_FALSE(response.file);
        }
    }
}

// A file whose reads end before its stated length (sysfs files claim a page
// each): a range past what can be read is unsatisfiable, never an empty 206.
TEST_F(StreamScheme, ARangeThatReadsNothingIsUnsatisfiable) {
    const fs::path short_file = "/sys/devices/system/cpu/online";
    std::error_code ec;
    if (fs::file_size(short_file, ec) != 4096 || ec) GTEST_SKIP() << "no sysfs here";
    const StreamMediaAccess access(std::nullopt, {short_file});
    auto response = handle_stream_request({uri(short_file), {}, "bytes=1000-"}, access);
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(response.header("Content-Range"), "bytes */4096");
    auto start = handle_stream_request({uri(short_file), {}, "bytes=0-"}, access);
    ASSERT_EQ(start.status, 206);
    EXPECT_EQ(start.header("Content-Range"), "bytes 0-" + std::to_string(start.body.size() - 1) + "/4096");
}

// What is served is the file that was authorised, opened once and checked
// as opened: a pipe put under a media name answers at once instead of
// hanging the request.
TEST_F(StreamScheme, OnlyTheRegularFileAuthorisedIsServed) {
    test::ScratchDir scratch("stream-opened");
    const fs::path dir = fs::canonical(scratch.path());
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    write_pattern(dir / "real.mp4", 10);
    const StreamMediaAccess access(dir, {});
    EXPECT_EQ(handle_stream_request({uri(dir / "pipe.mp4"), {}, {}}, access).status, 403);
    EXPECT_EQ(handle_stream_request({uri(dir / "real.mp4"), {}, {}}, access).status, 200);
    EXPECT_EQ(handle_asset_request("asset://localhost" + (dir / "pipe.mp4").string(), std::vector{dir}).status, 403);
}

TEST_F(StreamScheme, ContentTypesByExactLowerCaseExtension) {
    EXPECT_EQ(content_type_for("/a/clip.mp4"), "video/mp4");
    EXPECT_EQ(content_type_for("/a/clip.MP4"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/a/noext"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/a/x.m4a"), "audio/aac");
    EXPECT_EQ(content_type_for("/a/x.\xff"), "application/octet-stream");
    auto response = handle_stream_request({uri(root() / "proj" / "clip.MP4"), {}, {}}, project_access());
    EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
}

// The snapshot comes from the asking window's session: the project's folder,
// the document's media (with proxies) and the domain's media map; a window
// without a session gets the empty snapshot, a session without a project the
// synced chat media alone.
TEST_F(StreamScheme, AccessFollowsTheWindowsSession) {
    const fs::path outside = root() / "outside";
    write_pattern(outside / "bin.mp4", 10);
    write_pattern(outside / "bin.proxy.mp4", 10);
    write_pattern(outside / "by-id.mov", 10);
    const auto chat_root = commands::agent_chat_media::synced_chat_media_root();
    ASSERT_TRUE(chat_root);
    write_pattern(*chat_root / "session-1" / "c.png", 10);

    auto main_state = state::app::testing::make_main_state();
    runtime::block_on([&]() -> runtime::Task<void> {
        {
            auto project = co_await main_state->project.project.write();
            project->project_info.file_path = (root() / "proj" / ".tavik" / "project.tavik").string();
            types::MediaItem item;
            item.file_path = (outside / "bin.mp4").string();
            item.proxy_path = (outside / "bin.proxy.mp4").string();
            project->media_items.push_back(std::move(item));
        }
        {
            auto by_id = co_await main_state->project.media_by_id.write();
            types::MediaItem item;
            item.id = utils::Uuid::v4();
            item.file_path = (outside / "by-id.mov").string();
            by_id->emplace(item.id, std::move(item));
        }
        auto id = co_await main_state->project.project_id.write();
        *id = types::project_model::ProjectId::random();
    }());
    test::FakeShell& shell = test::FakeShell::make({"main", "editor-1", "editor-2"});
    auto sessions = std::make_shared<state::ProjectSessions>(main_state);
    sessions->open("editor-2", main_state->sibling(state::app::testing::project_named("Empty"), 10));
    state::manage_project_sessions(shell.managed(), sessions);

    struct Case {
        const char* window;
        fs::path path;
        int status;
    };
    const std::vector<Case> cases = {
        {"main", root() / "proj" / "clip.mp4", 200},
        {"main", outside / "bin.mp4", 200},
        {"main", outside / "bin.proxy.mp4", 200},
        {"main", outside / "by-id.mov", 200},
        {"main", outside / "ext.mp4", 403},
        {"main", *chat_root / "session-1" / "c.png", 200},
        {"main", root() / "proj" / ".tavik" / "autosave" / "a.json", 403},
        {"editor-1", root() / "proj" / "clip.mp4", 403},
        {"editor-1", *chat_root / "session-1" / "c.png", 403},
        {"editor-1", root() / "downloads" / "gen.mp4", 200},
        {"editor-2", *chat_root / "session-1" / "c.png", 200},
        {"editor-2", root() / "proj" / "clip.mp4", 403},
        {"editor-2", root() / "downloads" / "gen.mp4", 200},
        {"", root() / "proj" / "clip.mp4", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.path.string());
        const StreamMediaAccess access = access_for_window(shell, c.window);
        EXPECT_EQ(handle_stream_request({uri(c.path), {}, {}}, access).status, c.status);
    }
    // Without the registry every window is a window without a session.
    EXPECT_EQ(handle_stream_request({uri(root() / "proj" / "clip.mp4"), {}, {}},
                                    access_for_window(test::FakeShell::make(), "main"))
                  .status,
              403);
}

TEST(StreamSidecarMedia, ServableFoldersOfTheSystemFolder) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {".tavik/ai-studio/media/a.png", true}, {".tavik/ai-studio/media", false},
        {".tavik/agent/chat-media/x/y.png", true}, {".tavik/storage/s", true},
        {".tavik/storage", false}, {".tavik/trash/e/files/f", true}, {".tavik/trash/e/f", false},
        {".tavik/autosave/a", false}, {".Tavik/storage/s", false}, {"media/a.png", false},
    };
    for (const auto& [path, servable] : cases) {
        EXPECT_EQ(sidecar_media::is_servable_sidecar_media(path), servable) << path;
    }
}

TEST(StreamPaths, VerbatimPrefixesAreStripped) {
    EXPECT_EQ(strip_windows_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
    EXPECT_EQ(strip_windows_verbatim_prefix("//?/unc/srv/share"), "\\\\srv/share");
    EXPECT_EQ(strip_windows_verbatim_prefix("/Users/a/clip.mp4"), "/Users/a/clip.mp4");
    EXPECT_FALSE(is_allowed_origin("http://localhost:+"));
    EXPECT_TRUE(is_allowed_origin("http://localhost:+1420"));
    EXPECT_FALSE(is_allowed_origin("http://localhost:70000"));
    EXPECT_TRUE(is_allowed_origin("http://tavik.localhost"));
}

}  // namespace
}  // namespace tavik::app_protocol

namespace tavik::app_protocol {
namespace {

namespace fs = std::filesystem;

TEST(AssetScheme, ServesOnlyFilesInsideTheScope) {
    test::ScratchDir scratch("asset-scheme");
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "scope" / "thumbs");
    fs::create_directories(root / "private");
    std::ofstream(root / "scope" / "thumbs" / "a b.png") << "png!";
    std::ofstream(root / "private" / "secret.txt") << "secret";
    fs::create_symlink(root / "private" / "secret.txt", root / "scope" / "thumbs" / "leak.png");
    const std::vector<fs::path> roots = {root / "scope"};
    auto address = [](const fs::path& path) {
        std::string text = "asset://localhost";
        for (char c : path.string()) text += c == ' ' ? std::string("%20") : std::string(1, c);
        return text;
    };

    auto inside = handle_asset_request(address(root / "scope" / "thumbs" / "a b.png"), roots);
    ASSERT_EQ(inside.status, 200);
    EXPECT_EQ(inside.header("Content-Type"), "image/png");
    EXPECT_EQ(inside.file_length, 4u);
    EXPECT_TRUE(inside.file);

    const std::vector<std::pair<std::string, int>> refused = {
        {address(root / "private" / "secret.txt"), 403},
        {address(root / "scope" / "thumbs" / "leak.png"), 403},
        {address(root / "scope" / "thumbs" / ".." / ".." / "private" / "secret.txt"), 403},
        {address(root / "scope" / "thumbs"), 403},
        {"asset://elsewhere" + (root / "scope" / "thumbs" / "a b.png").string(), 404},
    };
    for (const auto& [uri, status] : refused) {
        auto response = handle_asset_request(uri, roots);
        EXPECT_EQ(response.status, status) << uri;
        EXPECT_FALSE(response.file) << uri;
    }
}

}  // namespace
}  // namespace tavik::app_protocol
