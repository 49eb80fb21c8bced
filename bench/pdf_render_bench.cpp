// render_pdf_page against pdftoppm for the same page and width: one page of
// text and shapes drawn 1224 pixels wide to PNG, by the command's body and
// by the poppler tool (a process per page, as the reference the page would
// otherwise run). Target: at most 1.2 times pdftoppm.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/media/pdf_pages.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "../tests/support/pdf_fixture.hpp"
#include "../tests/support/spawned_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace pdf = tavik::test::pdf;

constexpr std::uint32_t kWidth = 1224;

const fs::path& folder() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-pdf-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

const fs::path& document() {
    static const fs::path file = [] {
        pdf::Document doc;
        pdf::Page page;
        for (int i = 0; i < 40; ++i) {
            page.content += pdf::text(54, 750 - i * 17.5, 11,
                                      "Line " + std::to_string(i) + " of the quarterly report, with enough words to fill it");
        }
        for (int i = 0; i < 12; ++i) {
            page.content += pdf::filled_rect(400 + (i % 4) * 40, 60 + (i / 4) * 40, 30, 30, 0.1 * (i % 10), 0.4, 0.8);
        }
        doc.pages.push_back(page);
        const fs::path out = folder() / "report.pdf";
        pdf::write(out, doc);
        return out;
    }();
    return file;
}

void BM_render_pdf_page(benchmark::State& state) {
    for (auto _ : state) {
        auto png = tavik::runtime::block_on(tavik::commands::media::pdf_pages::render_pdf_page(document().string(), 0, kWidth));
        if (!png) {
            state.SkipWithError(png.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(png->data());
    }
}

// The tool started directly (no shell in between), waited for, as the page
// would otherwise run it.
void BM_pdftoppm(benchmark::State& state) {
    const std::vector<std::string> argv = {"pdftoppm", "-png", "-cropbox", "-singlefile", "-f", "1", "-l", "1",
                                           "-scale-to-x", std::to_string(kWidth), "-scale-to-y", "-1",
                                           document().string(), (folder() / "ppm").string()};
    for (auto _ : state) {
        const pid_t pid = tavik::test::spawn_program(argv);
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pdftoppm failed");
            break;
        }
    }
}

BENCHMARK(BM_render_pdf_page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pdftoppm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    document();
    const int rc = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_render_pdf_page", "BM_pdftoppm", "render_pdf_page / pdftoppm, one page 1224 pixels wide to PNG", 1.2}});
    fs::remove_all(folder());
    return rc;
}
