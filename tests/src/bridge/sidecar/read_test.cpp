// Reading and writing the sidecar file.

#include "bridge/sidecar/read.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::bridge::sidecar {
namespace {

using namespace testing;

std::vector<std::uint8_t> unhex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string outcome(const json::Result<AppMeta>& meta) {
    if (!meta) return "error:" + meta.error().to_string();
    return "ok:" + *json::to_text(*meta);
}

// Expected outcomes from serde_json (tests/data/json/oracle).
TEST(ReadAppMeta, ReadingTextsAgreeWithTheOracleTable) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/json/app_meta_cases.jsonl");
    ASSERT_TRUE(in) << "app_meta_cases.jsonl";
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        const auto row = nlohmann::json::parse(line);
        ASSERT_EQ(row["type"], "AppMeta");
        const auto& text = row["text"];
        const std::string expected = text.contains("ok") ? "ok:" + text["ok"].get<std::string>()
                                                         : "error:" + text["error"].get<std::string>();
        std::string got;
        if (row.contains("input_hex")) {
            got = outcome(read_app_meta_bytes(unhex(row["input_hex"].get<std::string>())));
        } else {
            got = outcome(read_app_meta_text(row["input"].get<std::string>()));
        }
        EXPECT_EQ(got, expected) << line;
        ++rows;
    }
    EXPECT_GT(rows, 50u);
}

TEST(ReadAppMeta, OnlyVersionReadsAsAnEmptyRecord) {
    const auto meta = read_app_meta_text(R"({"version":2})");
    ASSERT_TRUE(meta);
    AppMeta empty;
    empty.version = 2;
    EXPECT_EQ(*meta, empty);
}

TEST(ReadAppMeta, NestingLimitOfValuesThatAreRead) {
    // The document's own object is the first level.
    const auto nested = [](const char* key, int levels) {
        return R"({"version":2,")" + std::string(key) + "\":" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    // A preview's mask is kept as it was sent, so its reader goes as deep as
    // the text: the list, the preview and the mask's own arrays.
    const auto in_mask = [](int levels) {
        return R"({"version":2,"vfx_previews":[{"mask":)" + std::string(levels - 3, '[') +
               std::string(levels - 3, ']') + "}]}";
    };
    const auto at_limit = read_app_meta_text(in_mask(127));
    ASSERT_FALSE(at_limit);  // the preview has nothing but its mask
    EXPECT_EQ(at_limit.error().message(), "missing field `id`");
    const auto beyond = read_app_meta_text(in_mask(128));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), "recursion limit exceeded");
    // A folder read from an array stops at its first field, an id, whatever
    // lies deeper.
    const auto folders = read_app_meta_text(nested("media_folders", 128));
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().to_string(),
              "invalid type: sequence, expected a formatted UUID string at line 1 column 31");
    // An unknown member is skipped without using the stack, at any depth.
    EXPECT_TRUE(read_app_meta_text(nested("newer", 5000)));
}

TEST(WriteAppMetaPretty, EmptyRecordKeysInOrder) {
    AppMeta meta;
    meta.version = 2;
    EXPECT_EQ(*write_app_meta_pretty(meta),
              "{\n"
              "  \"version\": 2,\n"
              "  \"project_id\": null,\n"
              "  \"name\": null,\n"
              "  \"track_ui\": {},\n"
              "  \"media_folders\": [],\n"
              "  \"scratch_disk_path\": null,\n"
              "  \"active_sequence_id\": null,\n"
              "  \"server\": null\n"
              "}");
    meta.proxy_profile = types::ProxyProfile::Balanced;
    meta.project_color.emplace();
    const std::string text = *write_app_meta_pretty(meta);
    EXPECT_NE(text.find("\"scratch_disk_path\": null,\n  \"proxy_profile\": \"balanced\",\n"
                        "  \"project_color\": {"),
              std::string::npos)
        << text;
}

// A record with every key set, its values in the plain number range.
AppMeta full_record() {
    AppMeta m;
    m.version = 3;
    m.project_id = "proj-1";
    m.name = "Vidéo \"finale\" \\ \t日本";
    const std::string a = id(1).to_string();
    const std::string b = id(2).to_string();
    m.track_ui[a] = TrackUiMeta{60.5, 80, "#ff0000", true, types::TrackType::Audio,
                                types::AutomationMode::Write, true};
    m.track_ui[b] = TrackUiMeta{60};
    m.media_folders.push_back({id(3), "Bin", std::nullopt});
    m.media_folders.push_back({id(4), "Sub", id(3)});
    m.media_clip_names[a] = "Interview";
    m.media_clip_names[b] = std::nullopt;
    types::MediaColorMetadata color;
    color.source.emplace();
    m.media_color[a] = color;
    m.media_sar[a] = 1.5;
    m.media_folder_ids[a] = id(3);
    m.scratch_disk_path = "/scratch";
    m.proxy_profile = types::ProxyProfile::Quality;
    m.project_color.emplace();
    m.sequence_color[a].view = "film";
    m.sequence_audio_time_units[a] = true;
    m.sequence_pixel_aspect_ratio[a] = 0.5f;
    m.sequence_field_order[a] = types::FieldOrder::UpperFirst;
    m.sequence_master_volume[a] = 0.25;
    m.clip_effects[a] = ClipEffectMeta{{*types::VideoEffect::new_default("GaussianBlur")},
                                       {*types::AudioEffect::new_default("Limiter")}};
    auto clip = media_clip(5, 6, 0, 4);
    clip.label_color = "#00ff00";
    m.clip_state[a] = clip;
    types::clip::TextClip text;
    text.id = id(7);
    text.content = "Hello\nworld";
    m.clip_state[b] = text;
    m.active_sequence_id = a;
    m.sequence_ids = {a, b};
    m.sequence_names[a] = "Main";
    m.sequence_names[b] = "";
    m.server = ServerLink{"p", std::nullopt, "team", "t"};
    m.sequence_markers[a] = {types::Marker{id(8), 2.5, "M", "#123456", "note", 1}};
    m.vfx_previews.emplace_back();
    m.sequence_active_caption[a] = id(9).to_string();
    m.sequence_active_caption[b] = std::nullopt;
    m.sequence_captions[a] = {types::caption::CaptionDocument::create("Captions")};
    return m;
}

TEST(WriteAppMetaPretty, ByteEqualToPythonIndent2) {
    const AppMeta meta = full_record();
    const auto text = write_app_meta_pretty(meta);
    ASSERT_TRUE(text) << text.error().to_string();
    test::ScratchDir dir("app_meta_pretty");
    const auto path = dir.path() / "meta.json";
    std::ofstream(path, std::ios::binary) << *text;
    const std::string script =
        "import json,sys\n"
        "t=open(sys.argv[1],encoding='utf-8').read()\n"
        "sys.stdout.write(json.dumps(json.loads(t),indent=2,ensure_ascii=False))\n";
    const auto python = test::shell_output("python3 -c " + test::shell_quote(script) + " " +
                                           test::shell_quote(path.string()));
    ASSERT_TRUE(python) << "python3 did not run";
    EXPECT_EQ(*text, *python);

    // And it reads back as the same record.
    const auto back = read_app_meta_text(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, meta);
}

TEST(WriteAppMetaPretty, RefusesWhatCannotBeWritten) {
    AppMeta meta;
    meta.sequence_master_volume["k"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(write_app_meta_pretty(meta));
    AppMeta bad_text;
    bad_text.name = std::string("\xff");
    EXPECT_FALSE(write_app_meta_pretty(bad_text));
}

}  // namespace
}  // namespace tavik::bridge::sidecar
