// The page's caption file commands through a dispatcher: how the format is
// chosen (argument, extension, content), the errors the page receives, and
// exports that replace the destination whole or not at all.

#include "commands/caption.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include <ass/ass.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/caption/caption_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/caption/style.hpp"
#include "utils/log.hpp"

namespace tavik::commands::caption {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tavik::caption::testing::read_file;
using tavik::caption::testing::write_file;

class CaptionCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_commands(dispatcher_)); }

    fs::path path(const std::string& name) const { return dir_.path() / name; }

    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    // The imported file's JSON, or the answer when it is not one.
    json import(const fs::path& file, const json& format = nullptr) {
        json body = {{"filePath", file.string()}};
        if (!format.is_null()) body["format"] = format;
        const std::string answer = call("import_caption_file", body);
        if (!answer.starts_with("json:")) return answer;
        return json::parse(answer.substr(5));
    }

    static std::string caption_error(const std::string& kind, const std::string& message) {
        return "error:" + json{{"code", "CaptionImport"}, {"details", {{"kind", kind}, {"message", message}}}}.dump();
    }

    test::ScratchDir dir_{"caption-commands"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

constexpr std::string_view kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

TEST_F(CaptionCommands, FormatByArgumentThenExtensionThenContent) {
    write_file(path("srt-inside.vtt"), kSrt);
    const json by_argument = import(path("srt-inside.vtt"), "srt");
    EXPECT_EQ(by_argument["source_format"], "srt");
    EXPECT_EQ(by_argument["name"], "srt-inside");
    EXPECT_EQ(by_argument["source_path"], path("srt-inside.vtt").string());
    EXPECT_EQ(import(path("srt-inside.vtt")), caption_error("format", "missing WEBVTT header"));

    // Named WebVTT: UTF-8 only. Unnamed: decoded leniently, found by its head.
    const std::string latin1 = "WEBVTT\n\n00:01.000 --> 00:02.000\ncaf\xE9 cr\xE8me br\xFBl\xE9" "e\n";
    write_file(path("latin.WEBVTT"), latin1);
    EXPECT_EQ(import(path("latin.WEBVTT")),
              caption_error("encoding", "VTT must be UTF-8: invalid utf-8 sequence of 1 bytes from index 35"));
    write_file(path("latin.txt"), latin1);
    const json sniffed = import(path("latin.txt"));
    EXPECT_EQ(sniffed["source_format"], "vtt");
    EXPECT_EQ(sniffed["source_encoding"], "UTF-8") << "the text reader's name stands";
    EXPECT_EQ(sniffed["layers"][0]["cues"][0]["text"], "café crème brûlée");

    write_file(path("bom-blank"), "\xEF\xBB\xBF  WEBVTT\n");
    EXPECT_EQ(import(path("bom-blank")), caption_error("format", "missing WEBVTT header"));
    write_file(path("shouting"), "[EVENTS]\nDIALOGUE: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n");
    EXPECT_EQ(import(path("shouting")), caption_error("parse", "ASS file contains no Dialogue or Comment events"));

    // The ASS marks count within the first 80 lines only.
    const auto ass_with_dialogue_on = [](int line) {
        std::string text = "[Events]\n";
        for (int i = 2; i < line; ++i) text += "\n";
        return text + "Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n";
    };
    write_file(path("ass-80"), ass_with_dialogue_on(80));
    EXPECT_EQ(import(path("ass-80"))["source_format"], "ass");
    write_file(path("ass-81"), ass_with_dialogue_on(81));
    const json not_ass = import(path("ass-81"));
    EXPECT_EQ(not_ass["source_format"], "srt");
    EXPECT_EQ(not_ass["import_warnings"].size(), 2u) << "both lines skipped by the SRT reader";

    write_file(path("sbv-like"), "\n  0:00:01.000,0:00:02.000\nHello\n");
    EXPECT_EQ(import(path("sbv-like"))["source_format"], "sbv");
    write_file(path("no-dots"), "0:00:01,0:00:02\nHello\n");
    EXPECT_EQ(import(path("no-dots"))["source_format"], "srt");

    write_file(path("empty"), "");
    const json empty = import(path("empty"));
    EXPECT_EQ(empty["source_format"], "srt");
    EXPECT_EQ(empty["name"], "empty");
    EXPECT_EQ(empty["layers"].size(), 1u);
    EXPECT_EQ(empty["layers"][0]["cues"], json::array());
    EXPECT_FALSE(empty.contains("import_warnings"));
}

TEST_F(CaptionCommands, KnownFormatsKeepTheDecodersName) {
    write_file(path("ru.utf8"),
               "0:00:01.000,0:00:02.000\nПривет, это субтитры для проверки кодировки.\n\n"
               "0:00:03.000,0:00:04.000\nПока, друзья! Всего хорошего и до встречи.\n");
    ASSERT_TRUE(test::shell_output("iconv -f UTF-8 -t WINDOWS-1251 " + test::shell_quote(path("ru.utf8").string()) +
                                   " > " + test::shell_quote(path("ru.sbv").string())));
    const json sbv = import(path("ru.sbv"));
    EXPECT_EQ(sbv["source_format"], "sbv");
    EXPECT_EQ(sbv["source_encoding"], "windows-1251");
    EXPECT_EQ(sbv["layers"][0]["cues"][1]["text"], "Пока, друзья! Всего хорошего и до встречи.");
    EXPECT_FALSE(sbv.contains("import_warnings"));
    fs::copy_file(path("ru.sbv"), path("ru.srt-less"));
    EXPECT_EQ(import(path("ru.srt-less"))["source_encoding"], "UTF-8") << "found by content";
}

TEST_F(CaptionCommands, ImportErrorsReachThePageUnchanged) {
    EXPECT_EQ(import(path("missing.srt")), caption_error("not_found", "File not found: " + path("missing.srt").string()));
    write_file(path("bad.srt"), "1\n00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\nx\n");
    const json internal = {{"code", "Internal"},
                           {"details", "Invalid timecode line: 00:00:01,000 --> 00:00:02,000 --> 00:00:03,000"}};
    EXPECT_EQ(import(path("bad.srt")), "error:" + internal.dump());
    fs::create_directory(path("folder.srt"));
    EXPECT_EQ(import(path("folder.srt")),
              caption_error("read", "read " + path("folder.srt").string() + ": Is a directory (os error 21)"));
    const std::string unknown = call("import_caption_file", {{"filePath", path("x").string()}, {"format", "txt"}});
    EXPECT_TRUE(unknown.starts_with("error:\"invalid args `format` for command `import_caption_file`")) << unknown;
}

json caption_file_value(CaptionFormat source_format) {
    auto file = CaptionFile::create("Talk");
    file.source_format = source_format;
    file.layers[0].cues.push_back(types::caption::CaptionCue::create(types::Time::from_rational(1, 1),
                                                                     types::Time::from_rational(5, 2), "Hi"));
    return json::parse(*tavik::json::to_text(file));
}

TEST_F(CaptionCommands, ExportRendersTheChosenFormatAndAnswersThePath) {
    const std::string out = path("out.vtt").string();
    EXPECT_EQ(call("export_caption_file", {{"file", caption_file_value(CaptionFormat::Ass)}, {"filePath", out}, {"format", "vtt"}}),
              "json:" + json(out).dump());
    EXPECT_EQ(read_file(out), "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHi\n");

    // The export check's findings go to the log, never to the page.
    json file = caption_file_value(CaptionFormat::Srt);
    file["layers"][0]["cues"][0]["style_id"] = "00000000-0000-4000-8000-000000000001";
    log::Capture capture;
    EXPECT_EQ(call("export_caption_file", {{"file", file}, {"filePath", out}, {"format", "ass"}}),
              "json:" + json(out).dump());
    EXPECT_TRUE(read_file(out).starts_with("[Script Info]\nScriptType: v4.00+\n"));
    const auto records = capture.records();
    const auto logged = std::ranges::find_if(records, [](const log::Record& r) { return r.target == "subtitle::export::ass"; });
    ASSERT_NE(logged, records.end());
    EXPECT_EQ(logged->level, log::Level::warn);
    EXPECT_EQ(logged->field("kind"), "unknown_style_ref");
    EXPECT_TRUE(logged->message.ends_with("references a style id that is not in the file")) << logged->message;
}

TEST_F(CaptionCommands, ExportFailuresWriteNothing) {
    const std::string missing_folder = path("no/such/folder/out.srt").string();
    EXPECT_EQ(call("export_caption_file",
                   {{"file", caption_file_value(CaptionFormat::Srt)}, {"filePath", missing_folder}, {"format", "srt"}}),
              caption_error("write", "write " + missing_folder + ": No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(path("no")));

    write_file(path("a-file"), "");
    const std::string under_file = path("a-file/out.srt").string();
    EXPECT_EQ(call("export_caption_file", {{"file", caption_file_value(CaptionFormat::Srt)}, {"filePath", under_file}, {"format", "srt"}}),
              caption_error("write", "write " + under_file + ": Not a directory (os error 20)"));

    const std::string no_format =
        call("export_caption_file", {{"file", caption_file_value(CaptionFormat::Srt)}, {"filePath", path("x.srt").string()}});
    EXPECT_EQ(no_format, "error:" + json("invalid args `format` for command `export_caption_file`: command "
                                         "export_caption_file missing required key format")
                                        .dump());
    EXPECT_FALSE(fs::exists(path("x.srt")));
}

// A write that the file-size limit stops halfway: the old file survives
// whole. The child process carries the limit so this process does not.
TEST_F(CaptionCommands, ExportStoppedMidwayLeavesTheOldFile) {
    test::prepare_child_processes();
    const fs::path target = path("keep.srt");
    const std::string old_text = std::string(kSrt);
    write_file(target, old_text);
    json file = caption_file_value(CaptionFormat::Srt);
    file["layers"][0]["cues"][0]["text"] = std::string(1 << 20, 'x');
    const json body = {{"file", file}, {"filePath", target.string()}, {"format", "srt"}};
    const auto export_under_limit = [&] {
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        std::fprintf(stderr, "%s\n", call("export_caption_file", body).c_str());
        std::fflush(stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(export_under_limit(), ::testing::ExitedWithCode(0),
        "error:\\{\"code\":\"CaptionImport\",\"details\":\\{\"kind\":\"write\",\"message\":\"write .*keep.srt: File too "
        "large \\(os error 27\\)\"\\}\\}");
    EXPECT_EQ(read_file(target), old_text);
}

// ---- written files read back by other programs ----------------------------------

// One cue as a reader saw it: times in centiseconds (the finest ASS keeps),
// style name and text with ASS line breaks.
struct ReadCue {
    std::int64_t start_cs = 0;
    std::int64_t end_cs = 0;
    std::string style;
    std::string text;
    friend bool operator==(const ReadCue&, const ReadCue&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ReadCue& c) {
        return os << c.start_cs << "-" << c.end_cs << " [" << c.style << "] " << c.text;
    }
};

std::int64_t ass_centiseconds(const std::string& t) {
    int h = 0, m = 0, s = 0, cs = 0;
    std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &s, &cs);
    return ((std::int64_t(h) * 60 + m) * 60 + s) * 100 + cs;
}

// ffmpeg's reading of a file, as the Dialogue lines of its ASS output.
std::vector<ReadCue> read_by_ffmpeg(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -nostdin -v error -i " + test::shell_quote(file.string()) +
                                        " -f ass - 2>&1");
    EXPECT_TRUE(out) << file;
    std::vector<ReadCue> cues;
    if (!out) return cues;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();  // ffmpeg ends its ASS lines with CR LF
        if (!line.starts_with("Dialogue: ")) continue;
        std::vector<std::string> fields;
        std::size_t at = 10;
        for (int i = 0; i < 9; ++i) {
            const std::size_t comma = line.find(',', at);
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        cues.push_back({ass_centiseconds(fields[1]), ass_centiseconds(fields[2]), fields[3], line.substr(at)});
    }
    return cues;
}

// libass's reading of an ASS file: each event with the style it resolved.
std::vector<ReadCue> read_by_libass(const std::string& text) {
    std::unique_ptr<ASS_Library, void (*)(ASS_Library*)> library(ass_library_init(), &ass_library_done);
    std::string buffer = text;
    std::unique_ptr<ASS_Track, void (*)(ASS_Track*)> track(
        ass_read_memory(library.get(), buffer.data(), buffer.size(), nullptr), &ass_free_track);
    std::vector<ReadCue> cues;
    if (!track) {
        ADD_FAILURE() << "libass did not read the file";
        return cues;
    }
    for (int i = 0; i < track->n_events; ++i) {
        const ASS_Event& e = track->events[i];
        cues.push_back({e.Start / 10, (e.Start + e.Duration) / 10, track->styles[e.Style].Name, e.Text});
    }
    return cues;
}

// Identifiers, style names, speakers and effects with line breaks, commas
// and arrows in them; texts with blank lines, CR LF and an arrow.
TEST_F(CaptionCommands, ExportedFilesReadBackWithTheirCuesInFfmpegAndLibass) {
    auto file = CaptionFile::create("Awkward");
    file.source_format = CaptionFormat::Vtt;
    auto main_style = types::caption::default_caption("Main\nTitle, bold");
    main_style.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    file.styles = std::vector{types::caption::default_caption("Default"), main_style};
    const auto cue = [](int start_cs, int end_cs, std::string text) {
        return types::caption::CaptionCue::create(types::Time::from_rational(start_cs, 100),
                                                  types::Time::from_rational(end_cs, 100), std::move(text));
    };
    auto first = cue(100, 250, "Hello\n\n \nworld");
    first.source_cue_id = "intro\n00:00:09.000 --> 00:00:10.000";
    auto second = cue(300, 400, "Arrow --> here");
    second.source_cue_id = "\r\n";
    second.style_id = main_style.id;
    second.name = "Ann,\nBob";
    second.effect = "fade\nout, slow";
    auto third = cue(500, 625, "plain\r\nline");
    third.source_cue_id = "intro\r00:00:09.000 --> 00:00:10.000";
    file.layers[0].cues = {first, second, third};
    const json value = json::parse(*tavik::json::to_text(file));

    for (const char* format : {"srt", "vtt", "ass"}) {
        SCOPED_TRACE(format);
        const fs::path out = path(std::string("awkward.") + format);
        ASSERT_EQ(call("export_caption_file", {{"file", value}, {"filePath", out.string()}, {"format", format}}),
                  "json:" + json(out.string()).dump());
        // Only an ASS file names its styles (the others read as the
        // default) and holds a text's blank lines; in the others a blank
        // line would end the cue.
        const bool ass = std::string_view(format) == "ass";
        const std::vector<ReadCue> expected{
            {100, 250, "Default", ass ? "Hello\\N\\N \\Nworld" : "Hello\\Nworld"},
            {300, 400, ass ? "Main Title; bold" : "Default", "Arrow --> here"},
            {500, 625, "Default", "plain\\Nline"},
        };
        EXPECT_EQ(read_by_ffmpeg(out), expected) << read_file(out.string());
        if (ass) { EXPECT_EQ(read_by_libass(read_file(out.string())), expected) << read_file(out.string()); }
    }
}

}  // namespace
}  // namespace tavik::commands::caption
