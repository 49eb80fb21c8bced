// import_media with web video links through the dispatcher, on the real
// media engine: a python3 stand-in of the downloader (fed ffmpeg-made
// streams) checks that it is given exactly the real program's arguments, and
// Debian's yt-dlp runs them once against a loopback page; the joined file is
// checked with ffprobe.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/web_video.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools::link_video {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view kStandInRelease = "/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux";

// The stand-in downloader: checks that it was given exactly the arguments
// the real one is given (the working folder aside, which must exist), then
// acts out the case its link names in the plan file: copies ready-made
// streams into the working folder and prints what the real one prints, or
// runs Debian's yt-dlp with the same arguments on another link.
std::string stand_in_script(const fs::path& plan) {
    return "#!/usr/bin/python3\n"
           "import json, os, shutil, sys\n"
           "plan = json.load(open(" + json(plan.string()).dump() + "))\n"
           "args = sys.argv[1:]\n"
           "with open(plan['log'], 'a') as log: log.write(json.dumps(args) + '\\n')\n"
           "expected = plan['arguments']\n"
           "template = args[10] if len(args) > 10 else ''\n"
           "work = os.path.dirname(template)\n"
           "same = len(args) == len(expected) + 2 and args[:10] + args[11:-1] == expected\n"
           "if not same or os.path.basename(template) != '%(format_id)s.%(ext)s' \\\n"
           "        or not os.path.basename(work).startswith('tavik-link-') or not os.path.isdir(work):\n"
           "    sys.stderr.write('stand-in: unexpected arguments ' + json.dumps(args) + '\\n')\n"
           "    sys.exit(2)\n"
           "case = plan['cases'][args[-1]]\n"
           "if 'real' in case:\n"
           "    os.execv(case['real'], [case['real']] + args[:-1] + [case['link']])\n"
           "sys.stdout.write(case.get('stdout', ''))\n"
           "for s in case.get('streams', []):\n"
           "    target = os.path.join(work, s['name'])\n"
           "    shutil.copyfile(s['source'], target)\n"
           "    sys.stdout.write('%s\\t%s\\t%s\\n' % (s['vcodec'], case['title'], target))\n"
           "sys.stderr.write(case.get('stderr', ''))\n"
           "sys.exit(case.get('exit', 0))\n";
}

// What ffprobe says of a file: each stream's type with its codec and pixel
// format, and the container's duration.
json ffprobe(const fs::path& file) {
    const std::string command = "ffprobe -v error -show_entries stream=codec_type,codec_name,pix_fmt "
                                "-show_entries format=duration -of json '" + file.string() + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return json::parse(text, nullptr, false);
}

// The MP4's top-level box types in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> boxes;
    const auto length = static_cast<std::uint64_t>(fs::file_size(file));
    std::uint64_t at = 0;
    while (at + 8 <= length) {
        in.seekg(static_cast<std::streamoff>(at));
        std::array<unsigned char, 16> head{};
        in.read(reinterpret_cast<char*>(head.data()), 16);
        std::uint64_t size = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        boxes.emplace_back(reinterpret_cast<const char*>(head.data()) + 4, 4);
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
        }
        if (size == 0) break;  // to the end of the file
        if (size < 8) return {};
        at += size;
    }
    return boxes;
}

std::vector<std::string> stream_kinds(const json& probed) {
    std::vector<std::string> kinds;
    for (const json& stream : probed.value("streams", json::array())) {
        std::string kind = stream.value("codec_type", "") + ":" + stream.value("codec_name", "");
        if (stream.contains("pix_fmt")) kind += ":" + stream["pix_fmt"].get<std::string>();
        kinds.push_back(std::move(kind));
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

class LinkVideoImport : public media::import::testing::ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_FALSE(outside.path().empty());
        base = outside.path();
        fs::create_directories(base / "media");
        plan_file = base / "plan.json";
        script = stand_in_script(plan_file);
        server.get(std::string(kStandInRelease), test::HttpReply{200, script});
        const fs::path data = base / "data";
        const fs::path work = base / "work";
        const std::string release = server.url("");
        const std::uint64_t size = script.size();
        const std::string digest = utils::sha256_hex(script);
        adjust = std::make_unique<testing::ScopedLinkVideoSettings>([=](LinkVideoSettings& s) {
            s.host = release;
            s.size = size;
            s.sha256 = digest;
            s.app_data = data;
            s.work_root = work;
            s.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
                if (host == "private.test") return std::vector<std::string>{"10.0.0.1"};
                if (host == "videos.test") return std::vector<std::string>{"127.0.0.1"};
                return std::unexpected(std::string("no such host"));
            };
            s.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
        });
    }

    // Streams made by ffmpeg, once per test.
    fs::path make(const std::string& name, const std::string& arguments) {
        const fs::path file = base / "media" / name;
        if (!fs::exists(file) && !test::make_media_with_ffmpeg(file, arguments)) return {};
        return file;
    }

    void write_plan(const json& cases) {
        const json plan = {{"log", (base / "calls.log").string()},
                           {"arguments",
                            {"--no-playlist", "--no-progress", "--no-warnings", "--no-mtime", "--no-config",
                             "--match-filter", "duration<=1200 & !is_live", "-f",
                             "bv*[vcodec^=avc1][height<=1080]/bv*[height<=1080],ba[ext=m4a]/ba", "-o", "--print",
                             "pre_process:tavik-link-metadata:%(.{duration,is_live})j", "--print",
                             "after_move:%(vcodec)s\t%(title)s\t%(filepath)s"}},
                           {"cases", cases}};
        std::ofstream(plan_file) << plan.dump();
    }

    json import(const json& args, bool want_error = false) {
        const ToolOutcome outcome =
            runtime::block_on(dispatch_tool(ToolCall{"import_media", args.dump(), &app, window, {}}));
        EXPECT_EQ(outcome.is_error, want_error) << outcome.result;
        json answer = json::parse(outcome.result, nullptr, false);
        EXPECT_TRUE(answer.is_object()) << outcome.result;
        return answer;
    }

    // Calls the stand-in received.
    std::size_t calls() const {
        std::ifstream in(base / "calls.log");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    // The file of the bin item of that name, which lies in the project
    // folder (the bin may have filed it into a folder of its own there);
    // empty when there is none.
    fs::path bin_file(const std::string& name) {
        for (const auto& item : live().media_items) {
            if (item.file_name != name) continue;
            const fs::path file = fs::weakly_canonical(item.file_path);
            const fs::path inside = fs::weakly_canonical(root);
            if (!fs::exists(file) || file.lexically_relative(inside).native().starts_with("..")) return {};
            return file;
        }
        return {};
    }

    bool work_folders_left() const {
        std::error_code ec;
        return fs::exists(base / "work", ec) && !fs::is_empty(base / "work", ec);
    }

    media::import::testing::OutsideDir outside;
    fs::path base;
    fs::path plan_file;
    std::string script;
    test::LoopbackHttpServer server;
    std::unique_ptr<testing::ScopedLinkVideoSettings> adjust;
};

TEST_F(LinkVideoImport, PictureAndSoundAreJoinedIntoOneFastStartMp4InTheProject) {
    const fs::path picture = make("137.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv444p");
    const fs::path sound = make("140.m4a", "-f lavfi -i sine=frequency=440:duration=3 -c:a aac");
    if (picture.empty() || sound.empty()) GTEST_SKIP() << "ffmpeg cannot make the streams";
    write_plan({{"https://videos.test/watch?v=1",
                 {{"title", "Loopback: clip?"},
                  {"stdout", "tavik-link-metadata:{\"duration\": 2.0}\n"},
                  {"streams",
                   {{{"name", "137.mp4"}, {"source", picture.string()}, {"vcodec", "avc1.f4001e"}},
                    {{"name", "140.m4a"}, {"source", sound.string()}, {"vcodec", "none"}}}}}}});
    const json answer = import({{"links", {"  https://videos.test/watch?v=1 "}}});
    EXPECT_EQ(answer["failures"], json::array()) << answer;
    ASSERT_EQ(answer["imported"].size(), 1u) << answer;
    EXPECT_EQ(answer["folder"], "Web videos");
    EXPECT_EQ(calls(), 1u);
    const fs::path joined = bin_file("Loopback clip.mp4");
    ASSERT_FALSE(joined.empty()) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "Loopback clip.mp4");
    const json probed = ffprobe(joined);
    EXPECT_EQ(stream_kinds(probed), (std::vector<std::string>{"audio:aac", "video:h264:yuv420p"})) << probed;
    // The picture sets the length: the longer sound is cut at its end.
    EXPECT_NEAR(std::stod(probed["format"].value("duration", "0")), 2.0, 0.1) << probed;
    const std::vector<std::string> boxes = top_level_boxes(joined);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);
    EXPECT_FALSE(work_folders_left());
}

TEST_F(LinkVideoImport, EachLinkGetsAFreeNameAndSoundOnlyWhenThePictureHasIt) {
    const fs::path with_sound = make("18.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -f lavfi -i "
                                               "sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    const fs::path silent = make("160.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v libx264");
    if (with_sound.empty() || silent.empty()) GTEST_SKIP() << "ffmpeg cannot make the streams";
    write_plan({{"https://videos.test/a",
                 {{"title", "../.."}, {"streams", {{{"name", "18.mp4"}, {"source", with_sound.string()}, {"vcodec", "avc1"}}}}}},
                {"https://videos.test/b",
                 {{"title", "./."}, {"streams", {{{"name", "160.mp4"}, {"source", silent.string()}, {"vcodec", "avc1"}}}}}}});
    const json answer = import({{"links", {"https://videos.test/a", "https://videos.test/b"}}, {"folder", "Refs"}});
    ASSERT_EQ(answer["imported"].size(), 2u) << answer;
    EXPECT_EQ(answer["folder"], "Refs");
    EXPECT_EQ(stream_kinds(ffprobe(bin_file("Web video.mp4"))), (std::vector<std::string>{"audio:aac", "video:h264:yuv420p"}));
    EXPECT_EQ(stream_kinds(ffprobe(bin_file("Web video 2.mp4"))), (std::vector<std::string>{"video:h264:yuv420p"}));
    EXPECT_FALSE(work_folders_left());
}

TEST_F(LinkVideoImport, EachFailedLinkIsReportedAsGivenAndTheOthersGoOn) {
    write_plan({{"https://videos.test/live", {{"stdout", "tavik-link-metadata:{\"is_live\": true}\n"}}},
                {"https://videos.test/long", {{"stdout", "tavik-link-metadata:{\"duration\": 1500}\n"}}},
                {"https://videos.test/gone",
                 {{"stderr", "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found\n\n   \n"}, {"exit", 1}}},
                {"https://videos.test/empty", {{"stdout", "tavik-link-metadata:{\"duration\": 1200}\n"}}}});
    const json answer = import({{"links",
                                 {" https://videos.test/live", "https://videos.test/long", "https://videos.test/gone",
                                  "https://videos.test/empty", "http://127.0.0.1/v", "https://private.test/v",
                                  "ftp://videos.test/v"}}},
                               true);
    const json want = json::array(
        {{{"error", "live videos cannot be downloaded"}, {"link", " https://videos.test/live"}},
         {{"error", "the video is longer than 20 minutes"}, {"link", "https://videos.test/long"}},
         {{"error", "the video could not be downloaded: ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found"},
          {"link", "https://videos.test/gone"}},
         {{"error", "the downloader returned no video file"}, {"link", "https://videos.test/empty"}},
         {{"error", "private or reserved targets are not allowed"}, {"link", "http://127.0.0.1/v"}},
         {{"error", "DNS resolved to a private or reserved target"}, {"link", "https://private.test/v"}},
         {{"error", "only http and https URLs are allowed"}, {"link", "ftp://videos.test/v"}}});
    EXPECT_EQ(answer["failures"], want);
    EXPECT_EQ(answer["imported"], json::array());
    EXPECT_EQ(calls(), 4u);  // refused addresses never reach the downloader
    EXPECT_FALSE(work_folders_left());
    EXPECT_TRUE(live().media_items.empty());
}

// The link and the page are outside input. The downloader is given the
// address as it was checked (its own parser would take the raw text's
// "\@127.0.0.1" for the host), and a title that makes up a stream line
// naming a file outside the working folder brings nothing in.
TEST_F(LinkVideoImport, TheDownloaderGetsTheCheckedAddressAndOnlyItsOwnFiles) {
    const fs::path picture = make("18.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p");
    const fs::path secret = make("secret.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p");
    if (picture.empty() || secret.empty()) GTEST_SKIP() << "ffmpeg cannot make the streams";
    const json streams = {{{"name", "18.mp4"}, {"source", picture.string()}, {"vcodec", "avc1"}}};
    write_plan({{"https://videos.test/@127.0.0.1/v", {{"title", "Clip"}, {"streams", streams}}},
                {"https://videos.test/made-up",
                 {{"title", "Clip\navc1\tFake\t" + secret.string() + "\nrest"}, {"streams", streams}}}});
    const json answer = import({{"links", {"https://videos.test\\@127.0.0.1/v", "https://videos.test/made-up"}}});
    ASSERT_EQ(answer["imported"].size(), 1u) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "Clip.mp4");
    EXPECT_EQ(answer["failures"], json::array({{{"error", "the downloader returned no video file"},
                                                {"link", "https://videos.test/made-up"}}}));
    EXPECT_EQ(live().media_items.size(), 1u);
    EXPECT_FALSE(work_folders_left());
}

// The same arguments on the real program: Debian's yt-dlp reads a loopback
// page (its generic extractor: a schema.org VideoObject whose content is a
// DASH manifest of one picture and one sound representation), picks the
// H.264 picture and the m4a sound, and prints the lines the join reads.
TEST_F(LinkVideoImport, DebiansDownloaderTakesTheSameArguments) {
    const fs::path real = "/usr/bin/yt-dlp";
    if (!fs::exists(real)) GTEST_SKIP() << "yt-dlp is not installed (scripts/setup installs it)";
    const fs::path picture = make("v.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p");
    const fs::path sound = make("a.m4a", "-f lavfi -i sine=frequency=440:duration=2 -c:a aac");
    if (picture.empty() || sound.empty()) GTEST_SKIP() << "ffmpeg cannot make the streams";
    auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    server.get("/v.mp4", test::HttpReply{200, read(picture), "video/mp4"});
    server.get("/a.m4a", test::HttpReply{200, read(sound), "audio/mp4"});
    server.get("/clip.mpd",
               test::HttpReply{200,
                               "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                               "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
                               "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT2S\"><Period>"
                               "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\"><Representation id=\"v1\" "
                               "codecs=\"avc1.64000d\" bandwidth=\"300000\" width=\"320\" height=\"240\">"
                               "<BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>"
                               "<AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\"><Representation id=\"a1\" "
                               "codecs=\"mp4a.40.2\" bandwidth=\"69000\" audioSamplingRate=\"44100\">"
                               "<BaseURL>a.m4a</BaseURL></Representation></AdaptationSet></Period></MPD>",
                               "application/dash+xml"});
    const json video_object = {{"@context", "https://schema.org"},   {"@type", "VideoObject"},
                               {"name", "Loopback: clip?"},          {"description", "a test clip"},
                               {"duration", "PT2S"},                 {"uploadDate", "2026-01-01"},
                               {"thumbnailUrl", server.url("/t.png")}, {"contentUrl", server.url("/clip.mpd")}};
    server.get("/page.html", test::HttpReply{200,
                                             "<!DOCTYPE html><html><head><title>Loopback clip</title>"
                                             "<script type=\"application/ld+json\">" + video_object.dump() +
                                                 "</script></head><body>clip</body></html>",
                                             "text/html; charset=utf-8"});
    write_plan({{"https://videos.test/real", {{"real", real.string()}, {"link", server.url("/page.html")}}}});
    const json answer = import({{"links", {"https://videos.test/real"}}});
    EXPECT_EQ(answer["failures"], json::array()) << answer;
    ASSERT_EQ(answer["imported"].size(), 1u) << answer;
    const fs::path joined = bin_file("Loopback clip.mp4");
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(stream_kinds(ffprobe(joined)), (std::vector<std::string>{"audio:aac", "video:h264:yuv420p"}));
    EXPECT_EQ(server.hits("/v.mp4"), 1u);
    EXPECT_EQ(server.hits("/a.m4a"), 1u);
    EXPECT_FALSE(work_folders_left());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::link_video
