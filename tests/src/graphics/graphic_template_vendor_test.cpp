#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/graphic_template.hpp"
#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/template_cdn.hpp"
#include "utils/hash.hpp"

namespace tavik::graphic_template {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::TemplateCdn;

const std::string kDash = " \xE2\x80\x94 ";
const std::string kGsapNote = kDash + "GSAP: GSAP Standard \\\"No Charge\\\" License (https://gsap.com/standard-license)";
const std::string kPretendardNote = kDash + "Pretendard: SIL Open Font License 1.1";
const std::string kLottieNote = kDash + "Lottie (bodymovin): MIT";
const std::string kFontsNote = kDash + "Google Fonts: SIL Open Font License 1.1 or Apache License 2.0, per family";

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The vendor name of an allowed URL: "vendor/" and the URL without scheme.
std::string vendored(const std::string& url) { return "vendor/" + url.substr(url.find("://") + 3); }

class GraphicTemplateVendor : public ::testing::Test {
protected:
    TemplateCdn cdn;
    test::ScratchDir scratch{"graphic-template-vendor"};
    fs::path folder = scratch.path() / "graphic";

    void SetUp() override { fs::create_directories(folder); }
    fs::path licenses() const { return folder / "vendor" / "licenses.json"; }
};

TEST_F(GraphicTemplateVendor, CopiesTheRealPackagesAndRecordsTheirLicences) {
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    const std::string lottie = TemplateCdn::lottie_url("lottie.min.js");
    const std::string css = TemplateCdn::pretendard_url("dist/web/variable/pretendardvariable.css");
    const std::string font = TemplateCdn::pretendard_url("dist/web/variable/woff2/PretendardVariable.woff2");
    const std::string css_subset = TemplateCdn::pretendard_url("dist/web/static/pretendard-subset.css");
    put(folder / "logo.png", "png");
    const std::string document =
        "<html><head>\n<script src=\"" + gsap + "\"></script>\n<script src='" + lottie + "'></script>\n" +
        "<link rel=\"stylesheet\" href=\"" + css.substr(6) + "\">\n" +  // "//host/…": read as https
        "<style>@import \"" + css_subset + "\";</style>\n" +
        "<img src=\"file://" + folder.string() + "/logo.png\">\n</head></html>";

    auto result = vendor_document(document, folder, cdn.fetch());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const std::string expected_document =
        "<html><head>\n<script src=\"" + vendored(gsap) + "\"></script>\n<script src='" + vendored(lottie) +
        "'></script>\n<link rel=\"stylesheet\" href=\"" + vendored(css) + "\">\n<style>@import \"" +
        vendored(css_subset) + "\";</style>\n<img src=\"logo.png\">\n</head></html>";
    EXPECT_EQ(*result, expected_document);

    const auto& packages = cdn.packages();
    EXPECT_EQ(test::read_text(folder / vendored(gsap)), test::read_text(packages.gsap / "dist" / "gsap.min.js"));
    EXPECT_EQ(test::read_text(folder / vendored(lottie)), test::read_text(packages.lottie / "build" / "player" / "lottie.min.js"));
    EXPECT_EQ(test::read_text(folder / vendored(font)),
              test::read_text(packages.pretendard / "dist" / "web" / "variable" / "woff2" / "PretendardVariable.woff2"));
    // The stylesheets point at their fonts relative to their own folders.
    const std::string original_css = test::read_text(packages.pretendard / "dist" / "web" / "variable" / "pretendardvariable.css");
    EXPECT_EQ(test::read_text(folder / vendored(css)),
              replaced(original_css, "./woff2/PretendardVariable.woff2", "woff2/PretendardVariable.woff2"));
    const std::string subset = test::read_text(folder / vendored(css_subset));
    EXPECT_EQ(subset.find("url(./"), std::string::npos);
    EXPECT_NE(subset.find("url(woff2-subset/Pretendard-Black.subset.woff2)"), std::string::npos);

    // Every copy is recorded, in byte order, with its source and licence.
    std::vector<std::pair<std::string, std::string>> entries = {
        {vendored(css), css + kPretendardNote}, {vendored(font), font + kPretendardNote},
        {vendored(gsap), gsap + kGsapNote},     {vendored(lottie), lottie + kLottieNote}};
    for (const char* weight : {"Black", "Bold", "ExtraBold", "ExtraLight", "Light", "Medium", "Regular",
                               "SemiBold", "Thin"}) {
        for (const char* kind : {"woff2", "woff"}) {
            const std::string url = TemplateCdn::pretendard_url("dist/web/static/" + std::string(kind) +
                                                                "-subset/Pretendard-" + weight + ".subset." + kind);
            entries.emplace_back(vendored(url), url + kPretendardNote);
        }
    }
    entries.emplace_back(vendored(css_subset), css_subset + kPretendardNote);
    std::ranges::sort(entries);
    std::string expected_licenses = "{\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        expected_licenses += "  \"" + entries[i].first + "\": \"" + entries[i].second + "\"";
        expected_licenses += i + 1 < entries.size() ? ",\n" : "\n";
    }
    expected_licenses += "}";
    EXPECT_EQ(test::read_text(licenses()), expected_licenses);

    // A second opening finds every copy: nothing is fetched or rewritten.
    const std::size_t hits = cdn.server().hits("/npm/gsap@3.15.1/dist/gsap.min.js");
    const auto stamp = fs::last_write_time(licenses());
    auto again = vendor_document(document, folder, cdn.fetch());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, expected_document);
    EXPECT_EQ(cdn.server().hits("/npm/gsap@3.15.1/dist/gsap.min.js"), hits);
    EXPECT_EQ(fs::last_write_time(licenses()), stamp);
    EXPECT_EQ(vendor_leniently(document, folder, cdn.fetch()), expected_document);
}

TEST_F(GraphicTemplateVendor, StrictRefusesOffListSourcesBeforeFetchingLenientKeepsThem) {
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    const std::string plain = "http://cdn.jsdelivr.net/npm/gsap@3.15.1/dist/gsap.min.js";
    const std::string other = "https://unpkg.example/x.js";
    const std::string evil = "https://cdn.jsdelivr.net/gh/orioncactus/pretendard-evil/x.js";
    const std::string document = "<script src=\"" + other + "\"></script><script src=\"" + gsap +
                                 "\"></script><script src=\"" + plain + "\"></script><script src=\"" + evil +
                                 "\"></script><script src=\"" + other + "\"></script>";
    auto refused = vendor_document(document, folder, cdn.fetch());
    ASSERT_FALSE(refused.has_value());
    const auto* unlicensed = refused.error().as<VendorError::Unlicensed>();
    ASSERT_NE(unlicensed, nullptr) << refused.error().message();
    EXPECT_EQ(unlicensed->urls, (std::vector<std::string>{other, plain, evil, other}));
    EXPECT_EQ(cdn.server().hits("/npm/gsap@3.15.1/dist/gsap.min.js"), 0u);
    EXPECT_FALSE(fs::exists(folder / "vendor"));

    const std::string lenient = vendor_leniently(document, folder, cdn.fetch());
    EXPECT_EQ(lenient, "<script src=\"" + other + "\"></script><script src=\"" + vendored(gsap) +
                           "\"></script><script src=\"" + plain + "\"></script><script src=\"" + evil +
                           "\"></script><script src=\"" + other + "\"></script>");
}

TEST_F(GraphicTemplateVendor, OneFileFailingFailsStrictAndStaysLinkedWhenLenient) {
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    const std::string missing = TemplateCdn::gsap_url("dist/missing.js");
    const std::string away = TemplateCdn::gsap_url("away.js");
    cdn.server().get("/npm/gsap@3.15.1/away.js", HttpReply::redirect("https://evil.example/x.js"));
    const std::string document = "<script src=\"" + gsap + "\"></script><script src=\"" + missing +
                                 "\"></script><script src=\"" + away + "\"></script>";

    auto failed = vendor_document(document, folder, cdn.fetch());
    ASSERT_FALSE(failed.has_value());
    const auto* copy = failed.error().as<VendorError::Copy>();
    ASSERT_NE(copy, nullptr) << failed.error().message();
    EXPECT_EQ(copy->url, missing);
    EXPECT_NE(copy->message.find("404"), std::string::npos) << copy->message;
    // The first copy stays for the next run; nothing was recorded.
    EXPECT_TRUE(fs::exists(folder / vendored(gsap)));
    EXPECT_FALSE(fs::exists(licenses()));

    EXPECT_EQ(vendor_leniently(document, folder, cdn.fetch()),
              "<script src=\"" + vendored(gsap) + "\"></script><script src=\"" + missing +
                  "\"></script><script src=\"" + away + "\"></script>");
    EXPECT_FALSE(fs::exists(folder / vendored(away)));
    EXPECT_EQ(cdn.server().hits("/x.js"), 0u);

    // The earlier copy is found, so the run records nothing and leaves the
    // (still missing) licence file alone.
    EXPECT_FALSE(fs::exists(licenses()));
}

TEST_F(GraphicTemplateVendor, SlowBodiesAndOversizedRunsFail) {
    HttpReply slow{200, std::string(200, 's')};
    slow.piece_size = 10;
    slow.piece_delay = std::chrono::milliseconds(100);
    cdn.server().get("/npm/gsap@3.15.1/slow.js", slow);
    const std::string slow_url = TemplateCdn::gsap_url("slow.js");
    auto timed_out = vendor_document("<script src=\"" + slow_url + "\"></script>", folder,
                                     fetcher(cdn.fetch_settings(std::chrono::milliseconds(600))));
    ASSERT_FALSE(timed_out.has_value());
    ASSERT_NE(timed_out.error().as<VendorError::Copy>(), nullptr) << timed_out.error().message();
    EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos) << timed_out.error().message();

    // The byte budget of a run bounds the body as it streams: lottie does
    // not fit in what is left after gsap, and is not written.
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    const std::string lottie = TemplateCdn::lottie_url("lottie.min.js");
    const std::string both = "<script src=\"" + gsap + "\"></script><script src=\"" + lottie + "\"></script>";
    auto too_large = vendor_document(both, folder, cdn.fetch(), CopyLimits{400, 100 * 1024});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_NE(too_large.error().as<VendorError::TooLarge>(), nullptr) << too_large.error().message();
    EXPECT_TRUE(fs::exists(folder / vendored(gsap)));
    EXPECT_FALSE(fs::exists(folder / vendored(lottie)));

    // The fetch count: the second new file is one too many.
    fs::remove_all(folder / "vendor");
    auto too_many = vendor_document(both, folder, cdn.fetch(), CopyLimits{1, 100'663'296});
    ASSERT_FALSE(too_many.has_value());
    EXPECT_NE(too_many.error().as<VendorError::TooLarge>(), nullptr) << too_many.error().message();
}

TEST_F(GraphicTemplateVendor, StylesheetsImportingEachOtherStopAtTheFetchLimit) {
    cdn.server().get("/npm/gsap@3.15.1/a.css", HttpReply{200, "@import \"b.css\";"});
    cdn.server().get("/npm/gsap@3.15.1/b.css", HttpReply{200, "@import url(./a.css);"});
    auto result = vendor_document("<link href=\"" + TemplateCdn::gsap_url("a.css") + "\">", folder, cdn.fetch());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().as<VendorError::TooLarge>(), nullptr) << result.error().message();
    EXPECT_EQ(cdn.server().hits("/npm/gsap@3.15.1/a.css") + cdn.server().hits("/npm/gsap@3.15.1/b.css"), 400u);
    EXPECT_FALSE(fs::exists(folder / vendored(TemplateCdn::gsap_url("a.css"))));
}

TEST_F(GraphicTemplateVendor, WebFontStylesheetWithItsFonts) {
    const std::string font_path = "/s/pretendard/v1/PretendardVariable.woff2";
    const std::string font_bytes =
        test::read_text(cdn.packages().pretendard / "dist" / "web" / "variable" / "woff2" / "PretendardVariable.woff2");
    cdn.server().get("/css2", HttpReply{200, "@font-face { src: url(https://fonts.gstatic.com" + font_path +
                                                 ") format('woff2'); }"});
    cdn.server().get(font_path, HttpReply{200, font_bytes});
    const std::string query = "family=Pretendard:wght@400;700&display=swap";
    const std::string document = "<link href=\"https://fonts.googleapis.com/css2?family=Pretendard:wght@400;700&amp;"
                                 "display=swap\" rel=\"stylesheet\">";

    auto result = vendor_document(document, folder, cdn.fetch());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const std::string css_name = "vendor/fonts.googleapis.com/css2-" + utils::blake3_hex(query).substr(0, 10) + ".css";
    EXPECT_EQ(*result, "<link href=\"" + css_name + "\" rel=\"stylesheet\">");
    EXPECT_EQ(test::read_text(folder / css_name),
              "@font-face { src: url(../fonts.gstatic.com" + font_path + ") format('woff2'); }");
    EXPECT_EQ(test::read_text(folder / ("vendor/fonts.gstatic.com" + font_path)), font_bytes);
    const std::string licences = test::read_text(licenses());
    EXPECT_NE(licences.find("\"" + css_name + "\": \"https://fonts.googleapis.com/css2?" + query + kFontsNote + "\""),
              std::string::npos)
        << licences;
}

TEST_F(GraphicTemplateVendor, EarlierLicenceEntriesAreKeptOrReplaced) {
    const std::string gsap = TemplateCdn::gsap_url("dist/gsap.min.js");
    const std::string document = "<script src=\"" + gsap + "\"></script>";
    put(licenses(), "{\"vendor/z/kept.js\": {\"note\": [1, 2]}, \"" + vendored(gsap) + "\": \"old\"}");
    ASSERT_TRUE(vendor_document(document, folder, cdn.fetch()).has_value());
    EXPECT_EQ(test::read_text(licenses()), "{\n  \"" + vendored(gsap) + "\": \"" + gsap + kGsapNote +
                                     "\",\n  \"vendor/z/kept.js\": {\n    \"note\": [\n      1,\n      2\n    ]\n  }\n}");

    fs::remove(folder / vendored(gsap));
    put(licenses(), "this is not JSON");
    ASSERT_TRUE(vendor_document(document, folder, cdn.fetch()).has_value());
    EXPECT_EQ(test::read_text(licenses()), "{\n  \"" + vendored(gsap) + "\": \"" + gsap + kGsapNote + "\"\n}");
}

TEST_F(GraphicTemplateVendor, RunsOverOneFolderLoseNoLicenceEntries) {
    // Slow fake fetches widen the window between reading and writing
    // licenses.json; runs through two spellings of one folder take turns.
    const FetchFn slow = [](const std::string& url, std::uint64_t) -> FetchResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return "/* " + url + " */";
    };
    constexpr int kRuns = 6;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            const fs::path spelled = i % 2 == 0 ? folder : folder / "." / ".." / "graphic";
            const std::string url = TemplateCdn::gsap_url("dist/run" + std::to_string(i) + ".js");
            if (!vendor_document("<script src=\"" + url + "\"></script>", spelled, slow)) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string licences = test::read_text(licenses());
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_NE(licences.find(vendored(TemplateCdn::gsap_url("dist/run" + std::to_string(i) + ".js"))),
                  std::string::npos)
            << licences;
    }
}

TEST_F(GraphicTemplateVendor, ResourceTaskCopiesLocalFilesThenVendors) {
    const fs::path root = scratch.path();
    put(root / "shared" / "logo.png", "logo");
    const std::string document = "<img src=\"../shared/logo.png?v=3\"><img src=\"file://" + folder.string() +
                                 "/inside.png\">";
    put(folder / "inside.png", "in");
    auto task = keep_resources(document, folder, root, {});
    auto result = runtime::block_on(std::move(task));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, "<img src=\"assets/logo.png\"><img src=\"inside.png\">");
    EXPECT_EQ(test::read_text(folder / "assets" / "logo.png"), "logo");
}

}  // namespace
}  // namespace tavik::graphic_template
