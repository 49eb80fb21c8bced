// Web video links: the downloader's arguments and output, the file stem, the
// join's encoding, and the pinned install of the downloader from a loopback
// release host.

#include <sys/stat.h>

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/web_video.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools::link_video {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kExitFailure = 1 << 8;  // wait status of exit(1)

utils::ChildOutput output(std::string out, std::string err = "", int status = 0) {
    return utils::ChildOutput{std::move(out), std::move(err), status};
}

TEST(LinkVideoRules, TheDownloaderIsGivenExactlyItsArguments) {
    const std::vector<std::string> expected = {"--no-playlist",
                                               "--no-progress",
                                               "--no-warnings",
                                               "--no-mtime",
                                               "--no-config",
                                               "--match-filter",
                                               "duration<=1200 & !is_live",
                                               "-f",
                                               "bv*[vcodec^=avc1][height<=1080]/bv*[height<=1080],ba[ext=m4a]/ba",
                                               "-o",
                                               "/w/tavik-link-1/%(format_id)s.%(ext)s",
                                               "--print",
                                               "pre_process:tavik-link-metadata:%(.{duration,is_live})j",
                                               "--print",
                                               "after_move:%(vcodec)s\t%(title)s\t%(filepath)s",
                                               "https://v.example/watch?v=1"};
    EXPECT_EQ(downloader_arguments("/w/tavik-link-1", "https://v.example/watch?v=1"), expected);
}

TEST(LinkVideoRules, StemsFromTitles) {
    const std::string hundred(100, 'x');
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"../..", "Web video"},
        {"./.", "Web video"},
        {"", "Web video"},
        {"a/b: c?", "a b c"},
        {hundred, std::string(80, 'x')},
        {"  Clip \t\n  of   the\u3000day.  ", "Clip of the day"},
        {"...hidden", "hidden"},
        {"\x01" "tab\x7f" "name\xc2\x85" "end", "tab name end"},
        {"오늘의 영상 | 하이라이트", "오늘의 영상 하이라이트"},
        {"a*b\"c<d>e|f\\g", "a b c d e f g"},
        {std::string(79, 'y') + " z", std::string(79, 'y')},  // cut at 80, the blank left at the end dropped
    };
    for (const auto& [title, stem] : rows) EXPECT_EQ(file_stem(title), stem) << title;
}

TEST(LinkVideoRules, StreamsAndMessagesFromTheDownloadersOutput) {
    struct Row {
        utils::ChildOutput run;
        std::expected<Streams, std::string> want;
    };
    const std::string meta = "tavik-link-metadata:";
    const std::vector<Row> rows = {
        {output(meta + "{\"duration\": 3.0}\navc1.64001f\tTitle\t/w/137.mp4\r\nnone\tOther\t/w/140.m4a\n"),
         Streams{"Title", "/w/137.mp4", "/w/140.m4a"}},
        // A later line of the same kind replaces the path; tabs in the path stay.
        {output("vp9\tT\t/w/1.webm\navc1\tT2\t/w/2\t.mp4\n"), Streams{"T", "/w/2\t.mp4", std::nullopt}},
        // Sound alone is no video.
        {output("none\tT\t/w/140.m4a\n"), std::unexpected("the downloader returned no video file")},
        {output("avc1\tT\t/w/1.mp4\n", "ERROR: [generic] Unable to download webpage\n\n  \n", kExitFailure),
         std::unexpected("the video could not be downloaded: ERROR: [generic] Unable to download webpage")},
        {output("", "", kExitFailure), std::unexpected("the video could not be downloaded")},
        {output(meta + "{\"is_live\": true}\n"), std::unexpected("live videos cannot be downloaded")},
        {output(meta + "{\"duration\": 1500, \"is_live\": false}\n"),
         std::unexpected("the video is longer than 20 minutes")},
        {output(meta + "{\"duration\": 1200}\n"), std::unexpected("the downloader returned no video file")},
        {output(meta + "{\"is_live\": true}\n" + meta + "{\"is_live\": true}\n"),
         std::unexpected("the downloader returned no video file")},
        {output(meta + "{\"is_live\": \"yes\"}\n"), std::unexpected("the downloader returned no video file")},
        {output(meta + "not json\n"), std::unexpected("the downloader returned no video file")},
        {output("", "  warning only  \n"), std::unexpected("the video could not be downloaded: warning only")},
        // The title is the page's text: its tabs stay in it, and a line or a
        // path it makes up is never taken for a stream.
        {output("avc1\tA\tB\t/w/1.mp4\n"), Streams{"A\tB", "/w/1.mp4", std::nullopt}},
        {output("avc1\tClip\navc1\tFake\t/home/u/secret.mp4\nx\t/w/1.mp4\n"),
         std::unexpected("the downloader returned no video file")},
        {output("avc1\tT\t/w/1.mp4\navc1\tT\t/w/../secret.mp4\navc1\tT\t/w/sub/2.mp4\navc1\tT\t/w2/3.mp4\n"),
         Streams{"T", "/w/1.mp4", std::nullopt}},
    };
    for (const Row& row : rows) EXPECT_EQ(streams_from_output(row.run, "/w"), row.want) << row.run.out;
}

TEST(LinkVideoRules, TheJoinEncodesH264AtAConstantRateWithSoundOnlyWhenAsked) {
    const mlt::timeline::ExportOptions with = join_options(true);
    EXPECT_EQ(with.container, "mp4");
    EXPECT_EQ(with.video_codec, "libx264");
    EXPECT_EQ(with.video_bitrate, "12000k");
    EXPECT_EQ(with.consumer_properties.at("x264-params"), "nal-hrd=cbr");
    EXPECT_EQ(with.pixel_format, "yuv420p");
    EXPECT_EQ(with.audio_codec, "aac");
    EXPECT_EQ(with.audio_bitrate, "192k");
    EXPECT_TRUE(with.faststart);
    EXPECT_EQ(with.timeout, std::chrono::seconds(1800));
    const mlt::timeline::ExportOptions without = join_options(false);
    EXPECT_EQ(without.audio_codec, std::nullopt);
    EXPECT_EQ(without.audio_bitrate, std::nullopt);
}

// ---------------------------------------------------------------------------
// The pinned install

constexpr std::string_view kReleasePath = "/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux";

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
    }
    return found;
}

bool any_executable(const fs::path& folder) {
    for (const fs::path& file : files_in(folder)) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 0111) != 0) return true;
    }
    return false;
}

// A private folder of the test's own, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "link-video-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class LinkVideoInstall : public ::testing::Test {
protected:
    LinkVideoSettings settings(std::uint64_t size, std::string sha256) const {
        LinkVideoSettings s;
        s.host = server.url("");
        s.app_data = data.path();
        s.size = size;
        s.sha256 = std::move(sha256);
        return s;
    }
    std::expected<fs::path, std::string> install(LinkVideoSettings s) {
        return runtime::block_on(install_downloader(std::move(s)));
    }
    fs::path tools() const { return data.path() / "tools"; }

    test::LoopbackHttpServer server;
    TempDir data;
    const std::string body = "#!/bin/sh\necho stand-in\n";
};

TEST_F(LinkVideoInstall, ABodyThatFailsItsPinIsNeverMadeExecutable) {
    ASSERT_FALSE(data.path().empty());
    server.get(std::string(kReleasePath), test::HttpReply{200, body});
    const std::string digest = utils::sha256_hex(body);
    const std::string wrong = utils::sha256_hex("something else");
    struct Row {
        const char* label;
        std::uint64_t size;
        std::string sha256;
        std::size_t fetches;  // requests it makes
    };
    const std::vector<Row> rows = {
        {"wrong digest", body.size(), wrong, 1},
        {"pinned one byte short of the body", body.size() - 1, digest, 1},
        {"pinned past the size bound", kMaxDownloaderBytes + 1, digest, 0},
        {"not pinned", 0, "", 0},
        {"digest not hexadecimal text", body.size(), std::string(64, 'z'), 0},
    };
    std::size_t fetched = 0;
    for (const Row& row : rows) {
        const auto got = install(settings(row.size, row.sha256));
        EXPECT_EQ(got, std::unexpected(std::string("the video downloader did not match its pinned checksum")))
            << row.label;
        fetched += row.fetches;
        EXPECT_EQ(server.hits(kReleasePath), fetched) << row.label;
        EXPECT_FALSE(any_executable(tools())) << row.label;
        EXPECT_TRUE(files_in(tools()).empty()) << row.label;  // no staging file left either
    }
}

TEST_F(LinkVideoInstall, AMatchingBodyIsInstalledOnceAndReused) {
    ASSERT_FALSE(data.path().empty());
    server.get(std::string(kReleasePath), test::HttpReply{200, body});
    const auto got = install(settings(body.size(), utils::sha256_hex(body)));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, tools() / "yt-dlp-2026.08.19" / "yt-dlp_linux");
    struct stat st {};
    ASSERT_EQ(::stat(got->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(files_in(tools()), std::vector<fs::path>{*got});
    // Found in place, it is used as it is: not fetched or checked again.
    EXPECT_EQ(install(settings(body.size(), utils::sha256_hex("other"))), got);
    EXPECT_EQ(server.hits(kReleasePath), 1u);
}

TEST_F(LinkVideoInstall, AFetchThatFailsSaysSo) {
    ASSERT_FALSE(data.path().empty());
    const auto got = install(settings(body.size(), utils::sha256_hex(body)));
    EXPECT_EQ(got, std::unexpected(std::string("the video downloader could not be fetched: download failed: HTTP 404 Not Found")));
    EXPECT_TRUE(files_in(tools()).empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::link_video
