// The two `.cube` readers over one table of small files: the full reader's
// exact message and line, and the header reader's answer for the same file,
// which is where the differences between the two show. Then the baked
// fixtures of an independent writer, checked against ffmpeg as a second
// reader, and the bounds that keep hostile files from exhausting memory.

#include "types/lut_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/lut.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::lut_parser {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir() {
    fs::path dir = fs::path(::testing::TempDir()) / ("cube-" + utils::Uuid::v4().to_string());
    fs::create_directories(dir);
    return dir;
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string rows(std::size_t n, std::string_view row = "0 0.5 1\n") {
    std::string out;
    out.reserve(n * row.size());
    for (std::size_t i = 0; i < n; ++i) out += row;
    return out;
}

std::string message(const TavikError& e) {
    const auto* io = e.as<error_kind::Io>();
    return io ? io->text : "not Io: " + e.to_string();
}

std::string replace_path(std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find("{p}")) != std::string::npos;) text.replace(at, 3, path);
    return text;
}

// "ThreeD 2 rows=8 title=Warm" (title "-" when absent), or the error text.
std::string full_outcome(const fs::path& path) {
    auto lut = parse_cube_full(path);
    if (!lut) return message(lut.error());
    return std::string(types::debug_name(lut->dimension)) + " " + std::to_string(lut->size) +
           " rows=" + std::to_string(lut->table.size()) + " title=" + lut->title.value_or("-");
}

// "3d 2 title=Warm", or the error text.
std::string header_outcome(const fs::path& path) {
    auto info = lut::parse_cube_header(path.string());
    if (!info) return message(info.error());
    EXPECT_EQ(info->path, path.string());
    return info->lut_type + " " + std::to_string(info->size) +
           " title=" + info->title.value_or("-");
}

struct Case {
    std::string name;
    std::string content;
    std::string full;    // {p} stands for the path
    std::string header;
};

const std::string kNoSize = "invalid .cube file \u2014 no LUT_3D_SIZE or LUT_1D_SIZE found: {p}";

std::vector<Case> cases() {
    const std::string cube2 = "LUT_3D_SIZE 2\n" + rows(8);
    return {
        {"plain 3D", cube2, "ThreeD 2 rows=8 title=-", "3d 2 title=-"},
        {"quoted title", "TITLE \"Warm look\"\n" + cube2, "ThreeD 2 rows=8 title=Warm look",
         "3d 2 title=Warm look"},
        {"empty title clears only in full", "TITLE \"A\"\nTITLE \"\"\"\"\nLUT_1D_SIZE 1\n0 0 0\n",
         "OneD 1 rows=1 title=-", "1d 1 title=A"},
        {"title against its value", "TITLEWarm\nLUT_1D_SIZE 1\n0 0 0\n", "OneD 1 rows=1 title=Warm",
         "1d 1 title=-"},
        {"title after the size line", "LUT_1D_SIZE 1\nTITLE late\n0 0 0\n",
         "OneD 1 rows=1 title=late", "1d 1 title=-"},
        {"keyword in lower case", "title x\nLUT_1D_SIZE 1\n0 0 0\n",
         "LUT parse error at line 1: R not a float (title): invalid float literal", "1d 1 title=-"},
        {"size with a comment", "LUT_3D_SIZE 1 # grid\n0 0 0\n", "ThreeD 1 rows=1 title=-", kNoSize},
        {"size with a plus", "LUT_3D_SIZE +02\n" + rows(8), "ThreeD 2 rows=8 title=-", "3d 2 title=-"},
        {"3D size 257", "LUT_3D_SIZE 257\n",
         "LUT parse error at line 1: LUT size 257 exceeds maximum 256",
         "3D LUT size 257 out of range (1..=256): {p}"},
        {"1D size 65537", "\nLUT_1D_SIZE 65537\n",
         "LUT parse error at line 2: LUT size 65537 exceeds maximum 65536",
         "1D LUT size 65537 out of range (1..=65536): {p}"},
        {"1D size 65536", "LUT_1D_SIZE 65536\n" + rows(65536), "OneD 65536 rows=65536 title=-",
         "1d 65536 title=-"},
        {"size 0", "LUT_3D_SIZE 0\n", "LUT parse error at line 1: LUT size must be at least 1",
         "3D LUT size 0 out of range (1..=256): {p}"},
        {"negative size", "LUT_3D_SIZE -2\n",
         "LUT parse error at line 1: expected size as positive integer: invalid digit found in string",
         kNoSize},
        {"plus alone", "LUT_1D_SIZE +\n",
         "LUT parse error at line 1: expected size as positive integer: invalid digit found in string",
         kNoSize},
        {"size keyword alone", "# c\nLUT_3D_SIZE\n",
         "LUT parse error at line 2: expected size as positive integer: cannot parse integer from "
         "empty string",
         kNoSize},
        {"size overflow", "LUT_3D_SIZE 4294967296x\n",
         "LUT parse error at line 1: expected size as positive integer: number too large to fit "
         "in target type",
         kNoSize},
        {"1D then 3D", "LUT_1D_SIZE 1024\nLUT_3D_SIZE 33\n",
         "LUT parse error at line 2: LUT_3D_SIZE after LUT_1D_SIZE \u2014 Resolve variant unsupported",
         "1d 1024 title=-"},
        {"3D then 1D", "LUT_3D_SIZE 2\nLUT_1D_SIZE 4\n",
         "LUT parse error at line 2: LUT_1D_SIZE after LUT_3D_SIZE \u2014 Resolve variant unsupported",
         "3d 2 title=-"},
        {"size checked before the conflict", "LUT_3D_SIZE 2\nLUT_1D_SIZE 0\n",
         "LUT parse error at line 2: LUT size must be at least 1", "3d 2 title=-"},
        {"repeated size replaces", "LUT_1D_SIZE 5\nLUT_1D_SIZE 2\n" + rows(2),
         "OneD 2 rows=2 title=-", "1d 5 title=-"},
        {"unknown keyword", "LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n",
         "LUT parse error at line 2: R not a float (LUT_3D_INPUT_RANGE): invalid float literal",
         "1d 2 title=-"},
        {"two numbers", "LUT_1D_SIZE 1\n0.5 0.5\n", "LUT parse error at line 2: missing B component",
         "1d 1 title=-"},
        {"four numbers", "LUT_1D_SIZE 1\n0 0 0 0\n",
         "LUT parse error at line 2: expected exactly three floats per data row", "1d 1 title=-"},
        {"commas", "LUT_1D_SIZE 1\n0,0,0\n",
         "LUT parse error at line 2: R not a float (0,0,0): invalid float literal", "1d 1 title=-"},
        {"hexadecimal", "LUT_1D_SIZE 1\n0 0x1 0\n",
         "LUT parse error at line 2: G not a float (0x1): invalid float literal", "1d 1 title=-"},
        {"bare exponent", "LUT_1D_SIZE 1\n0 0 1e\n",
         "LUT parse error at line 2: B not a float (1e): invalid float literal", "1d 1 title=-"},
        {"lone point", "LUT_1D_SIZE 1\n. 0 0\n",
         "LUT parse error at line 2: R not a float (.): invalid float literal", "1d 1 title=-"},
        {"rounds to infinity", "LUT_1D_SIZE 1\n1e39 0 0\n", "LUT parse error at line 2: R is not finite: 1e39",
         "1d 1 title=-"},
        {"nan", "LUT_1D_SIZE 1\n0 NaN 0\n", "LUT parse error at line 2: G is not finite: NaN",
         "1d 1 title=-"},
        {"infinity word", "LUT_1D_SIZE 1\n0 0 -Infinity\n",
         "LUT parse error at line 2: B is not finite: -Infinity", "1d 1 title=-"},
        {"number forms", "LUT_1D_SIZE 3\n-0.5 .5 5.\n1E-50 +1e+2 3.4028235e38\n+0 -0 1e-45\n",
         "OneD 3 rows=3 title=-", "1d 3 title=-"},
        {"comment anywhere", "LUT_1D_SIZE 1 #\n0 0 0# a \"#\"\n# whole line\n",
         "OneD 1 rows=1 title=-", kNoSize},
        {"rows before the size line", "0 0 0\nLUT_1D_SIZE 1\n", "OneD 1 rows=1 title=-",
         "1d 1 title=-"},
        {"unicode white space", "\u3000LUT_1D_SIZE\u00A01\u2003\n0\u20030\u205F0\u0085\n",
         "OneD 1 rows=1 title=-", "1d 1 title=-"},
        {"domain lines", "DOMAIN_MIN -1 0 0\nDOMAIN_MAX 1 2 1e-3\nLUT_1D_SIZE 1\n0 0 0\n",
         "OneD 1 rows=1 title=-", "1d 1 title=-"},
        {"domain not increasing", "LUT_1D_SIZE 1\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\nx y z\n",
         "LUT parse error at line 4: R not a float (x): invalid float literal", "1d 1 title=-"},
        {"domain checked at the end", "LUT_1D_SIZE 1\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n0 0 0\n",
         "LUT parse error: DOMAIN_MIN must be strictly less than DOMAIN_MAX on every axis",
         "1d 1 title=-"},
        {"short domain", "LUT_1D_SIZE 1\nDOMAIN_MAX 1 1\n",
         "LUT parse error at line 2: missing B component", "1d 1 title=-"},
        {"long domain", "LUT_1D_SIZE 1\nDOMAIN_MIN 0 0 0 0\n",
         "LUT parse error at line 2: expected exactly three floats per data row", "1d 1 title=-"},
        {"row count", "LUT_3D_SIZE 17\n" + rows(4912),
         "{p}: expected 4913 data rows for ThreeD size=17, got 4912", "3d 17 title=-"},
        {"too many rows", "LUT_1D_SIZE 2\n" + rows(3), "{p}: expected 2 data rows for OneD size=2, got 3",
         "1d 2 title=-"},
        {"blank file", "", "LUT parse error: no LUT_1D_SIZE or LUT_3D_SIZE directive found", kNoSize},
        {"only comments", "# a\n\n   \n", "LUT parse error: no LUT_1D_SIZE or LUT_3D_SIZE directive found",
         kNoSize},
        {"size on line 101", rows(100, "# c\n") + "LUT_1D_SIZE 1\n0 0 0\n", "OneD 1 rows=1 title=-",
         kNoSize},
        {"size on line 100", rows(99, "# c\n") + "LUT_1D_SIZE 1\n0 0 0\n", "OneD 1 rows=1 title=-",
         "1d 1 title=-"},
        {"byte-order mark", "\xEF\xBB\xBFLUT_1D_SIZE 1\n0 0 0\n",
         "LUT parse error at line 1: R not a float (\xEF\xBB\xBFLUT_1D_SIZE): invalid float literal",
         kNoSize},
        {"CRLF endings", "TITLE \"T\"\r\nLUT_1D_SIZE 2\r\n0 0 0\r\n1 1 1\r\n", "OneD 2 rows=2 title=T",
         "1d 2 title=T"},
        {"no final line break", "LUT_1D_SIZE 1\n0 0 0", "OneD 1 rows=1 title=-", "1d 1 title=-"},
        {"bad UTF-8 after the size", "LUT_1D_SIZE 1\n0 0 0\n\xFF\n",
         "read error at line 3: stream did not contain valid UTF-8", "1d 1 title=-"},
        {"bad UTF-8 first", "\xC3\x28\nLUT_1D_SIZE 1\n0 0 0\n",
         "read error at line 1: stream did not contain valid UTF-8",
         "read error: stream did not contain valid UTF-8"},
    };
}

TEST(CubeReaders, TableThroughBothReaders) {
    const fs::path dir = fresh_dir();
    int i = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::to_string(i++) + ".cube");
        write_file(path, c.content);
        EXPECT_EQ(full_outcome(path), replace_path(c.full, path.string()));
        EXPECT_EQ(header_outcome(path), replace_path(c.header, path.string()));
    }
}

TEST(CubeReaders, TableAndDomainInFileOrder) {
    const fs::path path = fresh_dir() / "order.cube";
    write_file(path,
               "DOMAIN_MIN -0.25 0 0\nDOMAIN_MAX 1 2 4\nLUT_3D_SIZE 2\n" "0.1 0.2 0.3\n" +
                   rows(6, "1 1 1\n") + "0.30000001 -0 1e-46\n");
    auto lut = parse_cube_full(path);
    ASSERT_TRUE(lut) << message(lut.error());
    EXPECT_EQ(lut->table.front(), (Rgb{0.1F, 0.2F, 0.3F}));
    EXPECT_EQ(lut->table.back(), (Rgb{0.3F, 0.0F, 0.0F}));
    EXPECT_TRUE(std::signbit(lut->table.back()[1]));
    EXPECT_EQ(lut->domain, (LutDomain{{-0.25F, 0.0F, 0.0F}, {1.0F, 2.0F, 4.0F}}));
    EXPECT_EQ(lut->variant, CubeVariant::Plain);
}

TEST(CubeReaders, MissingFile) {
    const fs::path path = fresh_dir() / "absent.cube";
    EXPECT_EQ(full_outcome(path),
              "failed to open " + path.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(header_outcome(path), "No such file or directory (os error 2)");
}

// Fixtures written by OpenColorIO's baker; ffmpeg's lut filters must load
// every one of them too, so both readers agree on what is well formed.
TEST(CubeReaders, BakedFixturesReadHereAndInFfmpeg) {
    struct Baked {
        const char* file;
        const char* filter;
        const char* want;
    };
    const Baked baked[] = {
        {"baked_3d_9.cube", "lut3d", "ThreeD 9 rows=729 title=-"},
        {"baked_3d_resolve_5.cube", "lut3d", "ThreeD 5 rows=125 title=-"},
        {"baked_1d_1024.cube", "lut1d", "OneD 1024 rows=1024 title=-"},
    };
    const bool have_ffmpeg = std::system("ffmpeg -version > /dev/null 2>&1") == 0;
    for (const Baked& b : baked) {
        SCOPED_TRACE(b.file);
        const fs::path path = fs::path(TAVIK_TEST_DATA_DIR) / "lut" / b.file;
        EXPECT_EQ(full_outcome(path), b.want);
        if (!have_ffmpeg) continue;
        const std::string command = std::string("ffmpeg -v error -f lavfi -i color=size=16x16 -vf ") +
                                    b.filter + "=file='" + path.string() +
                                    "' -frames:v 1 -f null - > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    EXPECT_TRUE(have_ffmpeg) << "ffmpeg is the second reader of the baked fixtures";
}

// A line of tens of megabytes and more rows than the reader stores fail with
// their texts instead of being held whole.
TEST(CubeReaders, OversizedInputs) {
    const fs::path dir = fresh_dir();
    const fs::path long_line = dir / "long.cube";
    write_file(long_line, "LUT_1D_SIZE 1\n" + std::string(24 << 20, '0') + " 0 0\n");
    EXPECT_EQ(full_outcome(long_line), "read error at line 2: line longer than 1048576 bytes");
    write_file(long_line, std::string(24 << 20, ' ') + "LUT_1D_SIZE 1\n");
    EXPECT_EQ(header_outcome(long_line), "read error: line longer than 1048576 bytes");

    // Rows past the stored bound are still counted, so the refusal names the
    // file's real number of rows (the bench shows the memory it saves).
    const fs::path many = dir / "many.cube";
    write_file(many, "LUT_1D_SIZE 5\n" + rows(25, "0 0 0\n"));
    auto bounded = detail::parse_cube_full(many, 10);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(message(bounded.error()), many.string() + ": expected 5 data rows for OneD size=5, got 25");
    write_file(many, "LUT_1D_SIZE 5\n" + rows(5, "0 0 0\n") + "x\n");
    bounded = detail::parse_cube_full(many, 2);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(message(bounded.error()), "LUT parse error at line 7: R not a float (x): invalid float literal")
        << "rows past the bound are still checked";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik::commands::lut_parser
