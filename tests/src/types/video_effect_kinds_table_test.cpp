// The generator of the video effect records and the page's catalogue
// (cmake/gen_video_effect_kinds.py) run on small tables: a table that
// contradicts itself stops the build naming the line and the reason, a good
// one turns into the record, its codec and its catalogue entry, and the
// build's check refuses files the table would not write.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::types {
namespace {

struct GeneratorRun {
    int status = -1;
    std::string output;
};

std::string generator_script() { return std::string(TAVIK_TEST_DATA_DIR) + "/../../cmake/gen_video_effect_kinds.py"; }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `table` and runs the generator on it, --write or --check.
GeneratorRun run_generator(const test::ScratchDir& dir, const std::string& table, const std::string& mode) {
    const auto list = dir.path() / "video_effect_kinds.tsv";
    std::ofstream(list) << table;
    std::string command = "python3 '" + generator_script() + "' --" + mode + " '" + list.string() + "'";
    for (const char* name : {"kinds.hpp", "kinds.cpp", "catalogue.gen.ts"}) {
        command += " '" + (dir.path() / name).string() + "'";
    }
    if (mode == "check") command += " '" + (dir.path() / "checked").string() + "'";
    GeneratorRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    run.status = ::pclose(pipe);
    return run;
}

// Columns: field, type, default, read, range, unit, label, slider.
std::string row(const std::string& cells) { return "\t" + cells + "\n"; }

TEST(VideoEffectKindsTable, AnInconsistentTableStopsTheBuildNamingTheLineAndTheReason) {
    test::ScratchDir dir("video-effect-table");
    ASSERT_FALSE(dir.path().empty());
    const std::string glow = "kind\tGlow\n" + row("amount\tnumber\t100\trequired\t0..200\t%\tAmount\t-");
    const struct {
        std::string table, message;
    } cases[] = {
        {glow + row("radius\tangle\t60\trequired\t0..200\tpx\tRadius\t-"),
         "video_effect_kinds.tsv:3: unknown type 'angle' for 'radius'"},
        {glow + row("radius\tnumber\t260\trequired\t0..200\tpx\tRadius\t-"),
         "video_effect_kinds.tsv:3: the initial value 260 of 'radius' is outside its range 0..200"},
        {glow + row("amount\tnumber\t50\trequired\t0..100\t%\tAmount\t-"),
         "video_effect_kinds.tsv:3: Glow lists the field 'amount' twice"},
        {glow + "kind\tGlow\n", "video_effect_kinds.tsv:3: the kind Glow is listed twice"},
        {glow + row("radius\tnumber\t60\toptional\t0..200\tpx\tRadius\t-"),
         "video_effect_kinds.tsv:3: unknown read 'optional' for 'radius'"},
        {glow + row("radius\tnumber\t60\trequired\t0..200\tmm\tRadius\t-"),
         "video_effect_kinds.tsv:3: unknown unit 'mm' for 'radius'"},
        {glow + row("radius\tnumber\t60\trequired\t200..0\tpx\tRadius\t-"),
         "video_effect_kinds.tsv:3: the range 200..0 is empty"},
        {glow + row("radius\tnumber\t60\trequired\t0..200\tpx\tRadius\t0..300"),
         "video_effect_kinds.tsv:3: the slider span 0..300 of 'radius' leaves its range 0..200"},
        {glow + row("levels\twhole\t2.5\trequired\t2..256\t-\tLevels\t-"),
         "video_effect_kinds.tsv:3: the initial value '2.5' is not an unsigned 32-bit number"},
        {glow + row("color\tcolour\twhite\trequired\t-\t-\tColour\t-"),
         "video_effect_kinds.tsv:3: the initial value 'white' is not a colour (#RRGGBB)"},
        {glow + row("color\tcolour\t#FFFFFF\trequired\t0..1\t-\tColour\t-"),
         "video_effect_kinds.tsv:3: a colour takes no range, unit or slider span (write -)"},
        {glow + row("gamma\toptional number\t-\tdefault\t0.1..10\t-\tGamma\t-"),
         "video_effect_kinds.tsv:3: 'gamma': an optional number, and only one, reads as absent"},
        {glow + row("radius\tnumber\t60\trequired\t0..200\tpx"),
         "video_effect_kinds.tsv:3: 6 columns; a field has 8"},
        {glow + "kind\tTint\n" + row("amount\tnumber\t100\trequired\t0..100\t%\tAmount\t-") +
             row("reverse\tswitch\tno\tdefault\t-\t-\tInvert\t-") + "kind\tKey\n" +
             row("reverse\tswitch\tno\tdefault\t-\t-\tInvert matte\t-"),
         "the switch 'reverse' of Key is labelled 'Invert matte' but elsewhere 'Invert'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const GeneratorRun run = run_generator(dir, c.table, "write");
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST(VideoEffectKindsTable, AKindTurnsIntoItsRecordItsCodecAndItsCatalogueEntry) {
    test::ScratchDir dir("video-effect-table");
    ASSERT_FALSE(dir.path().empty());
    const std::string table = "# two kinds\n"
                              "kind\tGaussianBlur\n" +
                              row("radius\tnumber\t25\trequired\t0..3072\tpx\tRadius\t0..250") + "kind\tLevel\n" +
                              row("gamma\tnumber\t1\trequired\t0.1..10\t-\tGamma\t-") +
                              row("red_gamma\toptional number\t-\tabsent\t0.1..10\t-\tRed gamma\t-") +
                              row("blocks\twhole\t30\tdefault\t1..1920\t-\tBlocks\t-") +
                              row("key_color\tcolour\t#00FF00\tdefault\t-\t-\tKey colour\t-") +
                              row("reverse\tswitch\tyes\tdefault\t-\t-\tInvert matte\t-");
    GeneratorRun run = run_generator(dir, table, "write");
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string header = read_text(dir.path() / "kinds.hpp");
    for (const std::string expected : {
             "struct Level {\n    double gamma = 1.0;\n    std::optional<double> red_gamma;\n"
             "    std::uint32_t blocks = 30;\n    std::string key_color = \"#00FF00\";\n    bool reverse = true;\n",
             "using VideoEffectParamsVariant = std::variant<\n    effect_kind::GaussianBlur,\n    effect_kind::Level>;",
             "std::array<std::string_view, 2> kVideoEffectKindNames{\n    \"GaussianBlur\", \"Level\",\n};",
             "        field<\"gamma\">(&K::gamma),\n"
             "        field<\"red_gamma\">(&K::red_gamma).with_default().skip_if_absent(),\n"
             "        field<\"blocks\">(&K::blocks).with_default(),\n",
             "TAVIK_JSON_EXTERN(tavik::types::effect_kind::Level);\n",
         }) {
        EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;
    }
    EXPECT_NE(read_text(dir.path() / "kinds.cpp").find("TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::GaussianBlur);"),
              std::string::npos);

    const std::string page = read_text(dir.path() / "catalogue.gen.ts");
    for (const std::string expected : {
             R"(    radius: { label: "Radius", min: 0, max: 3072, unit: "px", slider: [0, 250] },)",
             R"(    gamma: { label: "Gamma", min: 0.1, max: 10, unit: "" },)",
             R"(    red_gamma: { label: "Red gamma", min: 0.1, max: 10, unit: "" },)",
             R"(    blocks: { label: "Blocks", min: 1, max: 1920, unit: "", integer: true },)",
             R"(  key_color: "Key colour",)",
             R"(  reverse: "Invert matte",)",
         }) {
        EXPECT_NE(page.find(expected + "\n"), std::string::npos) << expected << "\n" << page;
    }
    // Colours and switches have labels only, outside the numbers' table.
    EXPECT_EQ(page.find("key_color: {"), std::string::npos) << page;

    // The build's check passes files the table writes and refuses one edited by hand.
    run = run_generator(dir, table, "check");
    EXPECT_EQ(run.status, 0) << run.output;
    std::ofstream(dir.path() / "kinds.hpp", std::ios::app) << "// edited\n";
    run = run_generator(dir, table, "check");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("kinds.hpp: not what src/types/video_effect_kinds.tsv gives; rewrite with"),
              std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace tavik::types
