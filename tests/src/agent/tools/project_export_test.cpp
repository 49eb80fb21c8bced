// The export tools' argument records, job keys, error results and receipts;
// the export agent's output folder and refusal.

#include "agent/tools/project_export.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "commands/export_agent.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::project_export {
namespace {

using Json = nlohmann::json;
namespace status = export_types::render_status;

std::string python_uuid5(const std::string& text) {
    const auto out = test::shell_output("python3 -c 'import sys,uuid; print(uuid.uuid5(uuid.NAMESPACE_URL, "
                                        "\"tavik-agent-export:\" + sys.argv[1]))' " +
                                        test::shell_quote(text));
    return out ? out->substr(0, 36) : "";
}

TEST(ProjectExportRequestKey, NamesAreVersionFiveUuidsAndUuidsStandAsGiven) {
    for (const std::string text : {"render-1", " render-1 ", "Überspielung 🎬", "a\"b\\c"}) {
        const auto key = request_key(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(key->to_string(), python_uuid5(text)) << text;
        EXPECT_EQ(key->version(), 5);
        EXPECT_EQ(request_key(text), key) << "equal texts meet the same job";
    }
    EXPECT_NE(request_key(" render-1 "), request_key("render-1"));

    const std::string id = "6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47";
    for (const std::string& form : std::vector<std::string>{id, "6F1F0C7E3B0A4C1B9A550D2F8A9C1E47", "{" + id + "}", "urn:uuid:" + id}) {
        EXPECT_EQ(request_key(form)->to_string(), id) << form;
    }
    EXPECT_EQ(request_key(" " + id)->to_string(), python_uuid5(" " + id)) << "blanks around a UUID: hashed";

    for (const std::string blank : {"", "   ", "\t\u3000\n"}) {
        EXPECT_EQ(request_key(blank).error(), "request_id is empty") << blank;
    }
}

TEST(ProjectExportArgs, ReadsTheFourKeysAndRefusesTheRest) {
    const auto args = tavik::json::from_text<ExportArgs>(R"({"request_id":"r","output_path":"/v/a.mp4"})");
    ASSERT_TRUE(args) << args.error().to_string();
    EXPECT_EQ(args->request_id.key, *request_key("r"));
    EXPECT_FALSE(args->sequence_id);
    EXPECT_FALSE(args->settings);

    const auto full = tavik::json::from_text<ExportArgs>(
        R"({"request_id":"r","sequence_id":"6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47","output_path":"/a.mp4",)"
        R"("settings":{"crf":18}})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->sequence_id->to_string(), "6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47");
    EXPECT_EQ(full->settings->at("crf"), 18);

    struct Case {
        const char* text;
        const char* error_part;
    };
    for (const auto& c : {
             Case{R"({"request_id":"r","output_path":"/a","force":true})", "unknown field `force`"},
             Case{R"({"request_id":"r","request_id":"s","output_path":"/a"})", "duplicate field `request_id`"},
             Case{R"({"request_id":"r"})", "missing field `output_path`"},
             Case{R"({"request_id":"  ","output_path":"/a"})", "request_id is empty"},
             Case{R"({"request_id":7,"output_path":"/a"})", "invalid type"},
             Case{R"({"request_id":"r","output_path":"/a","settings":[1]})", "invalid type"},
             Case{R"({"request_id":"r","output_path":"/a"} x)", "trailing"},
             Case{"3", "struct ExportArgs"},
         }) {
        const auto read = tavik::json::from_text<ExportArgs>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << read.error().to_string();
    }
    const auto null_settings = tavik::json::from_text<ExportArgs>(R"({"request_id":"r","output_path":"/a","settings":null})");
    ASSERT_TRUE(null_settings);
    EXPECT_FALSE(null_settings->settings);
}

TEST(ProjectExportStatusArgs, WaitsByDefaultAndQuotesAJobIdThatIsNoUuid) {
    const auto plain = status_args(R"({"job_id":"6f1f0c7e3b0a4c1b9a550d2f8a9c1e47"})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->wait_for_completion);
    EXPECT_EQ(plain->job_id.to_string(), "6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47");
    const auto no_wait =
        status_args(R"({"job_id":"urn:uuid:6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47","wait_for_completion":false})");
    ASSERT_TRUE(no_wait);
    EXPECT_FALSE(no_wait->wait_for_completion);

    EXPECT_EQ(status_args(R"({"job_id":"my \"render\""})").error(),
              "invalid export status args: job_id is the job_id export_sequence returned (a UUID), not "
              "\"my \\\"render\\\"\"");
    const std::string long_name(100, 'x');
    EXPECT_EQ(status_args(R"({"job_id":")" + long_name + "\"}").error(),
              "invalid export status args: job_id is the job_id export_sequence returned (a UUID), not \"" +
                  std::string(80, 'x') + "\"");

    for (const char* generic : {R"({"job_id":5})", R"({"job_id":"6f1f0c7e3b0a4c1b9a550d2f8a9c1e47","x":1})",
                                R"({})", "[", "null"}) {
        const auto read = status_args(generic);
        ASSERT_FALSE(read) << generic;
        EXPECT_TRUE(read.error().starts_with("invalid export status args: ")) << read.error();
        EXPECT_EQ(read.error().find("job_id is the job_id"), std::string::npos) << read.error();
    }
    EXPECT_NE(status_args("null").error().find("struct StatusArgs"), std::string::npos);
}

TEST(ProjectExportFailure, CutsAt512CharactersWithNothingAppended) {
    const auto cut = failure(std::string(513, 'e'));
    EXPECT_TRUE(cut.is_error);
    EXPECT_EQ(cut.text, Json({{"error", std::string(512, 'e')}}).dump());
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "é";
    EXPECT_EQ(Json::parse(failure(std::string_view(wide)).text)["error"].get<std::string>().size(), 1024u);
    EXPECT_EQ(failure(export_agent::rejected("render queue is busy")).text,
              R"({"error":"Agent tool rejected: render queue is busy"})");
    EXPECT_EQ(failure("short"), failure(std::string("short")));
}

export_types::RenderQueueItem item_with(export_types::RenderStatus s) {
    export_types::RenderQueueItem item;
    item.id = *utils::Uuid::parse("6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47");
    item.sequence_id = *utils::Uuid::parse("11111111-2222-4333-8444-555555555555");
    item.output_path = "/v/a.mp4";
    item.status = std::move(s);
    return item;
}

TEST(ProjectExportReceipt, StatusAndLoudnessByWhatTheJobHas) {
    const auto pending = receipt(item_with(status::Pending{}));
    EXPECT_FALSE(pending.is_error);
    EXPECT_EQ(pending.text,
              R"({"job_id":"6f1f0c7e-3b0a-4c1b-9a55-0d2f8a9c1e47","output_path":"/v/a.mp4",)"
              R"("sequence_id":"11111111-2222-4333-8444-555555555555","status":{"type":"pending"}})");
    EXPECT_EQ(Json::parse(receipt(item_with(status::Rendering{0.5F})).text)["status"], Json({{"type", "rendering"}}));
    EXPECT_EQ(Json::parse(receipt(item_with(status::Failed{std::string(600, 'f')})).text)["status"]["message"],
              std::string(512, 'f'));
    EXPECT_FALSE(Json::parse(receipt(item_with(status::Cancelled{})).text).contains("loudness"));

    auto done = item_with(status::Completed{});
    EXPECT_EQ(Json::parse(receipt(done).text)["loudness"],
              Json({{"target", nullptr},
                    {"normalized", false},
                    {"note", "no loudness target: the file carries the mix's own level (measure_loudness reads it)"}}));
    done.settings.loudness.target = "youtube";
    EXPECT_EQ(Json::parse(receipt(done).text)["loudness"],
              Json({{"target", "youtube"}, {"note", "this job kept no loudness report"}}));
    done.loudness = types::export_::ExportLoudnessReport{.target_lufs = -14, .true_peak_ceiling_dbtp = -1,
                                                         .gain_db = 2.5};
    auto loud = Json::parse(receipt(done).text)["loudness"];
    EXPECT_EQ(loud["target"], "youtube");
    EXPECT_EQ(loud["normalized"], true);
    EXPECT_EQ(loud["gain_db"], 2.5);
    EXPECT_TRUE(loud["skipped"].is_null());
    done.settings.loudness.target.reset();
    done.loudness->skipped = "silent mix";
    loud = Json::parse(receipt(done).text)["loudness"];
    EXPECT_TRUE(loud["target"].is_null());
    EXPECT_EQ(loud["normalized"], false);
    EXPECT_EQ(loud["skipped"], "silent mix");
}

TEST(ProjectExportReceipt, SixteenKibibytesIsTheLimit) {
    auto item = item_with(status::Pending{});
    item.output_path.clear();
    const std::size_t bare = receipt(item).text.size();
    item.output_path = std::string(16384 - bare, 'p');
    const auto fits = receipt(item);
    EXPECT_FALSE(fits.is_error);
    EXPECT_EQ(fits.text.size(), 16384u);
    item.output_path += 'p';
    EXPECT_EQ(receipt(item), failure("export receipt exceeds the 16 KiB result limit"));
}

TEST(ExportAgentOutputDir, CreatesMissingParentsAndReportsWhatBlocksThem) {
    test::ScratchDir dir("export-agent");
    const auto root = std::filesystem::path(dir.path());
    ASSERT_TRUE(export_agent::ensure_output_dir(root / "a" / "b" / "out.mp4"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
    EXPECT_TRUE(export_agent::ensure_output_dir(root / "a" / "b" / "again.mp4")) << "existing folders are fine";
    EXPECT_TRUE(export_agent::ensure_output_dir("/out.mp4"));
    EXPECT_TRUE(export_agent::ensure_output_dir("out.mp4"));

    std::ofstream(root / "file") << "x";
    const auto blocked = export_agent::ensure_output_dir(root / "file" / "sub" / "out.mp4");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().to_string().starts_with("Invalid export settings: Cannot create output directory " +
                                                        (root / "file" / "sub").string() + ": "))
        << blocked.error().to_string();
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_export
