// A finished overlay composite asked for again: the job derived from the
// request (description written, key hashed) and the cache's render-once answering
// from the finished PNG and its record, against simply reading that PNG and
// its record from disk. The hit costs one metadata check and one small file
// read besides the key, so it should stay close to the plain read.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "overlay/overlay_composite.hpp"
#include "overlay/overlay_composite_cache.hpp"
#include "overlay/overlay_composite_render.hpp"
#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = tavik::overlay_composite;
namespace cache = tavik::overlay_composite_cache;
namespace render = tavik::overlay_composite_render;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-composite-cache-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

oc::OverlayCompositeRequest request() {
    tavik::overlay_layer::OverlayTextSpec spec;
    spec.fps = 30;
    for (int i = 0; i < 6; ++i) {
        tavik::overlay_layer::OverlayItem item;
        item.id = "m" + std::to_string(i);
        item.text = "message number " + std::to_string(i) + " of a short thread";
        item.role = i % 2 == 0 ? tavik::overlay_layer::OverlayRole::Sent : tavik::overlay_layer::OverlayRole::Received;
        spec.items.push_back(item);
    }
    oc::OverlayCompositeRequest out;
    out.spec = spec;
    out.size = oc::OverlaySize{1080, 1920};
    out.still = oc::OverlayStill{"00:00:01:00", 30};
    return out;
}

// A portrait still painted with a soft pattern, as a real overlay would be
// mostly transparent with a few opaque bubbles.
const oc::HtmlRenderer& painter() {
    static const oc::HtmlRenderer paint = [](const fs::path&, double, std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0);
        for (std::uint32_t y = h / 3; y < h / 2; ++y) {
            for (std::uint32_t x = w / 10; x < w * 9 / 10; ++x) {
                std::uint8_t* p = pixels.data() + (std::size_t(y) * w + x) * 4;
                p[0] = 200, p[1] = 120, p[2] = 40, p[3] = 255;
            }
        }
        return tavik::html_composition_frames::FrameResult(tavik::html_composition_frames::HtmlFrame{std::move(pixels), w, h});
    };
    return paint;
}

// The composite rendered once into the folder; its key.
std::string finished_key() {
    static const std::string key = [] {
        const oc::OverlayCompositeRequest asked = request();
        auto job = oc::job(asked);
        if (!job) std::abort();
        const fs::path folder = scratch_dir();
        auto done = tavik::runtime::block_on(cache::render_once(
            folder, job->key, job->extension,
            [job = *job, asked, folder](fs::path partial) -> tavik::runtime::Task<tavik::Result<cache::Rendered>> {
                co_return oc::render_job(job, asked, nullptr, painter(), folder / ".page.html", partial);
            }));
        if (!done) std::abort();
        return job->key;
    }();
    return key;
}

// The render record the finished composite was filed with, read with its
// own codec: what both sides must agree on.
const cache::Rendered& finished_record() {
    static const cache::Rendered record = [] {
        std::ifstream in(cache::paths(scratch_dir(), finished_key(), "png").record);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = tavik::json::from_text<cache::Rendered>(text);
        if (!parsed) std::abort();
        return *parsed;
    }();
    return record;
}

std::size_t read_whole(const fs::path& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

tavik::runtime::Task<tavik::Result<cache::Rendered>> must_not_render(fs::path) {
    co_return std::unexpected(tavik::TavikError::internal("a hit must not render"));
}

// The hit as the command meets it: on the async pool, inside a task that
// awaits it. One block_on around the whole loop, so the thread handoff of
// entering the pool from outside (BM_EnterAsyncPool) is not counted per hit.
tavik::runtime::Task<void> hit_loop(benchmark::State* state, const oc::OverlayCompositeRequest* asked,
                                    const fs::path* folder, const fs::path* expected_output) {
    for (auto _ : *state) {
        auto job = oc::job(*asked);
        if (!job) {
            state->SkipWithError(job.error().to_string().c_str());
            break;
        }
        auto answering = cache::render_once(*folder, job->key, job->extension, must_not_render);
        auto hit = co_await std::move(answering);
        if (!hit) {
            state->SkipWithError(hit.error().to_string().c_str());
            break;
        }
        if (hit->path != *expected_output || !(hit->rendered == finished_record())) {
            state->SkipWithError("the hit did not answer the finished composite");
            break;
        }
        benchmark::DoNotOptimize(hit->rendered);
    }
}

void BM_CompositeCacheHit(benchmark::State& state) {
    const std::string key = finished_key();
    const oc::OverlayCompositeRequest asked = request();
    const fs::path folder = scratch_dir();
    const fs::path expected = cache::paths(folder, key, "png").output;
    tavik::runtime::block_on(hit_loop(&state, &asked, &folder, &expected));
}
BENCHMARK(BM_CompositeCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadFinishedFiles(benchmark::State& state) {
    const std::string key = finished_key();
    const cache::Paths files = cache::paths(scratch_dir(), key, "png");
    std::error_code ec;
    const std::size_t png_size = fs::file_size(files.output, ec);
    const std::size_t record_size = fs::file_size(files.record, ec);
    finished_record();
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        const std::size_t png = read_whole(files.output, buffer);
        const std::size_t record = read_whole(files.record, buffer);
        if (png != png_size || record != record_size || png == 0) {
            state.SkipWithError("the finished files cannot be read whole");
            break;
        }
        benchmark::DoNotOptimize(png + record);
    }
}
BENCHMARK(BM_ReadFinishedFiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

tavik::runtime::Task<int> nothing() { co_return 1; }

// What each call would pay for entering the async pool from a plain thread
// and waiting for its answer: the harness's cost, not the cache's.
void BM_EnterAsyncPool(benchmark::State& state) {
    for (auto _ : state) {
        if (tavik::runtime::block_on(nothing()) != 1) {
            state.SkipWithError("the task did not run");
            break;
        }
    }
}
BENCHMARK(BM_EnterAsyncPool)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_CompositeCacheHit", "BM_ReadFinishedFiles", "composite cache hit / reading PNG and record", 1.5}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
