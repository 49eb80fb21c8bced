#include "ai_studio/ai_studio_provenance.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/sqlite_cli.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::ai_studio_provenance {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

GenerationProvenance made(std::string prompt, std::string model) {
    GenerationProvenance p;
    p.prompt = std::move(prompt);
    p.model = std::move(model);
    return p;
}

class Provenance : public ::testing::Test {
public:
    void SetUp() override { fs::create_directories(results_); }
    // A 2×1 PNG at `name` in the results folder.
    fs::path png(const std::string& name) {
        const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255};
        EXPECT_TRUE(utils::png::write_rgba_file(results_ / name, rgba, 2, 1));
        return results_ / name;
    }
    fs::path file(const std::string& name, std::string_view bytes = "data") {
        std::ofstream(results_ / name, std::ios::binary) << bytes;
        return results_ / name;
    }
    void record_now(const fs::path& result, std::optional<GenerationProvenance> p) {
        runtime::block_on(record_optional(result, media_, std::move(p)));
    }
    std::string rows(const std::string& sql) { return test::sqlite_cli(index_, sql).value_or("<no sqlite3>"); }

    test::ScratchDir scratch_{"provenance"};
    fs::path media_ = scratch_.path() / ".tavik" / "ai-studio" / "media";
    fs::path results_ = media_ / "results";
    fs::path index_ = scratch_.path() / ".tavik" / "ai-studio" / "generations.sqlite3";
};

TEST(ProvenanceRecord, ReadsCamelCaseWithDefaultsAndWritesTheSidecarForm) {
    auto read = json::from_text<GenerationProvenance>(R"({"prompt":"p","durationMs":null,"extra":1})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*json::to_pretty_text(*read),
              "{\n  \"prompt\": \"p\",\n  \"model\": \"\",\n  \"nodeKind\": \"\",\n  \"taskId\": \"\",\n"
              "  \"createdAt\": \"\",\n  \"durationMs\": null,\n  \"params\": null\n}");
    EXPECT_FALSE(json::from_text<GenerationProvenance>(R"({"model":"m"})")) << "prompt is required";
    EXPECT_FALSE(json::from_text<GenerationProvenance>(R"({"prompt":"a","prompt":"b"})"));
    EXPECT_FALSE(json::from_text<GenerationProvenance>(R"({"prompt":"a","durationMs":-1})"));
}

TEST_F(Provenance, NothingIsWrittenWithoutARecordOrWithABlankOne) {
    const fs::path image = png("a.png");
    const std::string before = slurp(image);
    record_now(image, std::nullopt);
    record_now(image, made("   ", ""));
    EXPECT_FALSE(fs::exists(results_ / "a.json"));
    EXPECT_FALSE(fs::exists(index_));
    EXPECT_EQ(slurp(image), before);

    // An empty prompt with a model is recorded in all three places.
    record_now(image, made("", "m"));
    EXPECT_TRUE(fs::exists(results_ / "a.json"));
    EXPECT_EQ(rows("SELECT file_name, prompt, model FROM generations"), "a.png||m\n");
    EXPECT_NE(slurp(image), before);
}

TEST_F(Provenance, SidecarBytesAndNames) {
    GenerationProvenance p = made("a cat", "m");
    p.recipe = nlohmann::json{{"steps", 2}};
    p.node_kind = "image";
    p.task_id = "t1";
    p.created_at = "2025-01-01T00:00:00Z";
    p.duration_ms = 1500;
    p.params = {{"seed", 7}, {"a", nullptr}};
    record_now(file("clip.mp4"), p);
    EXPECT_EQ(slurp(results_ / "clip.json"),
              "{\n  \"recipe\": {\n    \"steps\": 2\n  },\n  \"prompt\": \"a cat\",\n  \"model\": \"m\",\n"
              "  \"nodeKind\": \"image\",\n  \"taskId\": \"t1\",\n  \"createdAt\": \"2025-01-01T00:00:00Z\",\n"
              "  \"durationMs\": 1500,\n  \"params\": {\n    \"a\": null,\n    \"seed\": 7\n  }\n}");
    record_now(file("noext"), made("x", ""));
    EXPECT_TRUE(fs::exists(results_ / "noext.json"));
    for (const auto& entry : fs::directory_iterator(results_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(Provenance, TheIndexUpsertKeepsARecipeUntilANewOneComes) {
    const fs::path clip = file("clip.mp4");
    GenerationProvenance first = made("first", "m1");
    first.recipe = nlohmann::json{{"r", 1}};
    first.duration_ms = 10;
    first.params = {{"k", "v"}};
    record_now(clip, first);
    GenerationProvenance second = made("second", "m2");
    second.task_id = "t2";
    record_now(clip, second);
    EXPECT_EQ(rows("SELECT file_name, task_id, prompt, model, params_json, duration_ms IS NULL, recipe_json "
                   "FROM generations"),
              "clip.mp4|t2|second|m2|null|1|{\"r\":1}\n");
    GenerationProvenance third = made("third", "m3");
    third.recipe = nlohmann::json::array({1, 2});
    record_now(clip, third);
    EXPECT_EQ(rows("SELECT prompt, recipe_json FROM generations"), "third|[1,2]\n");
    EXPECT_EQ(rows("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'generations_task_id'"),
              "generations_task_id\n");
}

TEST_F(Provenance, AnOldIndexGainsTheLaterColumns) {
    fs::create_directories(index_.parent_path());
    ASSERT_EQ(rows("CREATE TABLE generations (file_name TEXT PRIMARY KEY NOT NULL, task_id TEXT NOT NULL, "
                   "prompt TEXT NOT NULL, model TEXT NOT NULL, node_kind TEXT NOT NULL, params_json TEXT NOT NULL, "
                   "created_at TEXT NOT NULL); INSERT INTO generations VALUES ('old.png','t','p','m','k','{}','c');"),
              "");
    record_now(file("new.mp4"), made("p", "m"));
    EXPECT_EQ(rows("SELECT name FROM pragma_table_info('generations') ORDER BY cid"),
              "file_name\ntask_id\nprompt\nmodel\nnode_kind\nparams_json\ncreated_at\nduration_ms\nrecipe_json\n");
    EXPECT_EQ(rows("SELECT file_name, duration_ms IS NULL, recipe_json IS NULL FROM generations ORDER BY file_name"),
              "new.mp4|1|1\nold.png|1|1\n");
}

TEST_F(Provenance, ThePngChunkFollowsIhdrWithAValidCrc) {
    GenerationProvenance p = made("not in the chunk", "m\xC3\xA9\xE2\x82\xAC");
    p.created_at = "2025-01-01T00:00:00Z";
    p.duration_ms = 1500;
    const fs::path image = png("photo.PNG");
    record_now(image, p);
    const std::string bytes = slurp(image);
    ASSERT_GT(bytes.size(), 41u);
    EXPECT_EQ(bytes.substr(37, 4), "tEXt") << "directly after the 13-byte IHDR";
    const std::string text = "Model: m\xE9\\u{20ac} | Created: 2025-01-01T00:00:00Z | Duration: 1.5s";
    EXPECT_NE(bytes.find(std::string("parameters\0", 11) + text), std::string::npos);

    const std::string quoted = test::shell_quote(image.string());
    const auto checked = test::shell_output("pngcheck -t " + quoted);
    ASSERT_TRUE(checked) << "pngcheck refused the file";
    EXPECT_NE(checked->find("OK"), std::string::npos) << *checked;
    // Pillow reads tEXt as Latin-1: é is one byte, € its escape.
    const auto pillow = test::shell_output(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).text[\"parameters\"].encode(\"utf-8\"))' " + quoted);
    ASSERT_TRUE(pillow);
    EXPECT_EQ(*pillow, "Model: m\xC3\xA9\\u{20ac} | Created: 2025-01-01T00:00:00Z | Duration: 1.5s");

    // A second record leaves the existing chunk and the file alone.
    record_now(image, made("again", "other"));
    EXPECT_EQ(slurp(image), bytes);
}

TEST_F(Provenance, PngRulesAndRefusals) {
    GenerationProvenance quiet = made("prompt only", "");
    const fs::path plain = png("plain.png");
    const std::string before = slurp(plain);
    EXPECT_TRUE(embed_png_metadata(plain, quiet));
    EXPECT_EQ(slurp(plain), before) << "no model, time or duration: nothing to say";

    EXPECT_EQ(embed_png_metadata(file("fake.png", "GIF89a..."), made("p", "m")),
              std::unexpected(std::string("not a PNG")));
    EXPECT_EQ(embed_png_metadata(file("short.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18)),
                                 made("p", "m")),
              std::unexpected(std::string("PNG has no IHDR")));
    EXPECT_EQ(embed_png_metadata(file("idat.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\0IDATxxxx", 20)),
                                 made("p", "m")),
              std::unexpected(std::string("PNG has no IHDR")));

    // Only a three-letter "png" extension gets the chunk; a damaged PNG
    // keeps its bytes while the sidecar is still written.
    for (const char* name : {"photo.jpeg", "photo.pngx"}) {
        const fs::path other = file(name, before);
        record_now(other, made("p", "m"));
        EXPECT_EQ(slurp(other), before) << name;
    }
    const fs::path damaged = file("damaged.png", "\x89PNG\r\n\x1a\nrest");
    record_now(damaged, made("p", "m"));
    EXPECT_EQ(slurp(damaged), "\x89PNG\r\n\x1a\nrest");
    EXPECT_TRUE(fs::exists(results_ / "damaged.json"));
}

TEST(ProvenanceText, DurationsAndEscapes) {
    GenerationProvenance p;
    p.duration_ms = 1234;
    EXPECT_EQ(png_parameters_text(p), "Duration: 1.2s");
    p.duration_ms = 60000;
    EXPECT_EQ(png_parameters_text(p), "Duration: 60.0s");
    p.duration_ms = 0;
    EXPECT_EQ(png_parameters_text(p), "Duration: 0.0s");
    EXPECT_EQ(latin1_or_escaped("a\xC3\xA9"), "a\xE9");
    EXPECT_EQ(latin1_or_escaped("\xE2\x82\xAC"), "\\u{20ac}");
    EXPECT_EQ(latin1_or_escaped("\xF0\x9F\x98\x80"), "\\u{1f600}");
    EXPECT_EQ(latin1_or_escaped(std::string("\0", 1)), "\\u{0000}");
    EXPECT_EQ(latin1_or_escaped("\xC3\xBF"), "\xFF");
}

}  // namespace
}  // namespace tavik::commands::ai_studio_provenance
