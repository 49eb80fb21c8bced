// Baking one HTML graphic into its cache entry: the entry key, reuse of a
// finished entry, the frame loop with its PNG workers, and the publish by
// rename.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "html_engine/sandbox.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "mlt_engine/compiler/html_graphics_cache.hpp"
#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "runtime_cache/unfinished_run.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::compiler::html_graphics";
constexpr std::string_view kMarker = "Tavik graphics bake v1\n";
constexpr std::uint32_t kRenderAttempts = 3;

void touch(const fs::path& path) {
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

// A graphic document is far below this (an import takes 4 MiB at most); the
// bound leaves room for one that grew under edits. The "complete" marker is a
// few lines.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{64} << 20;
constexpr std::uintmax_t kMaxMarkerBytes = 64 * 1024;

Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes) {
    auto bytes = utils::read_file_bytes(path, max_bytes);
    if (!bytes && bytes.error().kind() == utils::ReadFileError::Kind::Io) {
        return std::unexpected(TavikError::io("could not read " + path.string()));
    }
    if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
    return std::move(*bytes);
}

Result<void> write_small_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out) return std::unexpected(TavikError::io("could not write " + path.string()));
    return {};
}

// Removes the staging folder whenever the bake leaves without publishing; a
// published folder has moved away and nothing is found.
struct StagingCleanup {
    fs::path staging;
    ~StagingCleanup() {
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
};

std::uint32_t worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 2;
    return std::clamp<std::uint32_t>(cores / 2, 1, 8);
}

// The bounded hand-over from the frame loop to the encoders.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

    void push(std::uint32_t index, frames::HtmlFrame frame) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return items_.size() < capacity_; });
        items_.emplace_back(index, std::move(frame));
        not_empty_.notify_one();
    }
    // None once closed and drained.
    std::optional<std::pair<std::uint32_t, frames::HtmlFrame>> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable not_full_, not_empty_;
    std::deque<std::pair<std::uint32_t, frames::HtmlFrame>> items_;
    std::size_t capacity_;
    bool closed_ = false;
};

// The first PNG failure of a bake; later ones are dropped.
class FirstError {
public:
    void offer(std::string text) {
        std::lock_guard lock(mutex_);
        if (!text_) text_ = std::move(text);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

void encode_frames(FrameQueue& queue, FirstError& first_error, const fs::path& staging) {
    while (auto item = queue.pop()) {
        auto& [index, frame] = *item;
        std::vector<std::uint8_t> rgba(frame.pixels.size(), 0);
        write_straight_rgba(frame.pixels, rgba);
        auto written = write_png(staging / frame_file_name(index), rgba, frame.width, frame.height);
        if (!written) first_error.offer(cause_text(written.error()));
    }
}

// Frames strictly in order on this thread (the engine and the bake watch
// are this thread's), PNG encoding on the workers.
CompileResult<BakedSize> render_run_checked(const types::MediaItem& graphic, const std::optional<std::string>& state,
                                            const fs::path& staging, std::uint32_t frame_count, std::uint32_t num,
                                            std::uint32_t den, const Resources& snapshot, FrameQueue& queue,
                                            FirstError& first_error, std::uint32_t workers) {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::uint32_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] { encode_frames(queue, first_error, staging); });
    }
    // Closing lets the workers drain and end on every way out of the loop.
    struct CloseOnExit {
        FrameQueue& queue;
        std::vector<std::jthread>& threads;
        ~CloseOnExit() {
            queue.close();
            threads.clear();
        }
    } close_on_exit{queue, threads};

    const fs::path document = graphic.file_path;
    BakedSize size;
    for (std::uint32_t i = 0; i < frame_count; ++i) {
        if (!Resources::is_current(snapshot)) return std::unexpected(compile_error_kind::GraphicsBakeCancelled{});
        const double t = double(i) * double(den) / double(num);
        const auto render = [&] { return frames::render_placed_result(document, state, t); };
        const auto cancelled = [] { return bake_cancelled(); };
        auto frame = frames::render_with_retry(kRenderAttempts, render, cancelled);
        if (!frame) return std::unexpected(frame_failure(graphic.file_name, frame.error(), t));
        size = BakedSize{frame->width, frame->height};
        queue.push(i, std::move(*frame));
        if (report(graphic.file_name, i + 1, frame_count)) {
            return std::unexpected(compile_error_kind::GraphicsBakeCancelled{});
        }
    }
    return size;
}

std::optional<BakedSize> reuse_entry(const BakeCache& cache, const types::MediaItem& graphic, const fs::path& entry,
                                     std::uint32_t frame_count) {
    const fs::path complete = entry / "complete";
    std::error_code ec;
    if (!fs::is_regular_file(complete, ec)) return std::nullopt;
    auto lease = cache.lease_run(entry);
    if (!lease) return std::nullopt;
    auto text = read_file(complete, kMaxMarkerBytes);
    if (!text) return std::nullopt;
    auto size = parse_complete(*text);
    if (!size) return std::nullopt;
    touch(complete);
    static_cast<void>(report(graphic.file_name, frame_count, frame_count));
    return size;
}

fs::path entry_folder(const BakeCache& cache, const std::string& key) {
    return cache.active_root() / "graphics" / key;
}

}  // namespace

CompileResult<BakedSize> bake_or_reuse(const types::MediaItem& graphic, const std::optional<std::string>& state,
                                       const fs::path& entry, std::uint32_t frame_count, std::uint32_t num,
                                       std::uint32_t den, const Resources& snapshot) {
    if (!Resources::is_current(snapshot)) return std::unexpected(compile_error_kind::GraphicsBakeCancelled{});
    const BakeCache cache = bake_cache();
    if (auto reused = reuse_entry(cache, graphic, entry, frame_count)) return *reused;

    frames::invalidate(graphic.file_path);
    fs::path staging = entry;
    staging.replace_extension("tmp-" + utils::Uuid::v4().to_string());
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(bake_error(graphic, staging.string() + ": " + ec.message()));
    StagingCleanup cleanup{staging};
    if (auto marker = write_small_file(staging / ".tavik-bake-v1", kMarker); !marker) {
        return std::unexpected(bake_error(graphic, marker.error()));
    }
    auto lease = cache.lease_run(staging);
    if (!lease) return std::unexpected(bake_error(graphic, lease.error()));

    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t workers = worker_count();
    FrameQueue queue(std::size_t(workers) * 2);
    FirstError first_error;
    auto size = render_run_checked(graphic, state, staging, frame_count, num, den, snapshot, queue, first_error, workers);
    if (!size) return std::unexpected(size.error());
    if (auto failed = first_error.take()) return std::unexpected(bake_error(graphic, *failed));
    if (!Resources::is_current(snapshot) || report(graphic.file_name, frame_count, frame_count)) {
        return std::unexpected(compile_error_kind::GraphicsBakeCancelled{});
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    log::info(kLogTarget, "graphic baked for export",
              {{"graphic", graphic.file_name},
               {"frames", std::to_string(frame_count)},
               {"ms_per_frame", std::to_string(elapsed_ms / frame_count)}});
    const std::string complete = std::to_string(size->width) + "x" + std::to_string(size->height);
    if (auto written = write_small_file(staging / "complete", complete); !written) {
        return std::unexpected(bake_error(graphic, written.error()));
    }
    if (auto published = publish_run(staging, entry, std::move(*lease)); !published) {
        return std::unexpected(bake_error(graphic, published.error()));
    }
    return *size;
}

Result<void> publish_run(const fs::path& staging, const fs::path& entry, std::shared_ptr<void> staging_lease) {
    staging_lease.reset();
    std::error_code ec;
    fs::rename(staging, entry, ec);
    if (!ec) return {};
    const auto sound = [&] {
        auto text = read_file(entry / "complete", kMaxMarkerBytes);
        return text && parse_complete(*text);
    };
    std::error_code probe;
    bool discarded = false;
    if (!fs::is_regular_file(entry / "complete", probe)) {
        discarded = bake_cache().discard_unfinished_run(entry);
    } else if (!sound() && runtime_cache::cleanup::holds_only_bake_files(entry)) {
        // A `complete` that cannot be read back made this bake happen; kept,
        // it would make every later compile bake again and throw the result
        // away.
        std::error_code removed;
        fs::remove_all(entry, removed);
        discarded = !removed;
    }
    if (discarded) {
        std::error_code again;
        fs::rename(staging, entry, again);
        if (!again) return {};
        ec = again;
    }
    if (sound()) {
        // Another bake of the same key finished first; its entry is as good.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return {};
    }
    return std::unexpected(TavikError::from_io(ec, "could not publish " + entry.string() + ": " + ec.message()));
}

CompileResult<types::MediaItem> baked_media(const types::MediaItem& graphic, const std::optional<std::string>& state,
                                            std::uint32_t num, std::uint32_t den) {
    const fs::path document = graphic.file_path;
    if (auto page = html_engine_sandbox::open_page(document); !page) {
        return std::unexpected(bake_error(graphic, page.error()));
    }
    auto snapshot = Resources::read(document);
    if (!snapshot) return std::unexpected(bake_error(graphic, snapshot.error()));
    const std::uint32_t frame_count = bake_frame_count(graphic.media_info.duration, num, den);

    auto material = read_file(document, kMaxDocumentBytes);
    if (!material) return std::unexpected(bake_error(graphic, material.error()));
    auto fresh = Resources::read(document);
    if (!fresh) return std::unexpected(bake_error(graphic, fresh.error()));
    Resources::append_key(*fresh, *material);
    if (state) {
        material->append("\0tavik-state\0", 13);
        *material += *state;
    }
    const std::string key = bake_key(num, den, frame_count, *material);

    const BakeCache cache = bake_cache();
    cache.refresh_location();
    fs::path entry = entry_folder(cache, key);
    auto size = bake_or_reuse(graphic, state, entry, frame_count, num, den, *snapshot);
    if (!size && size.error().is<compile_error_kind::GraphicsBake>()) {
        // One retry under the fallback root, when the failed folder lay under
        // the active one.
        cache.write_failed(entry);
        entry = entry_folder(cache, key);
        size = bake_or_reuse(graphic, state, entry, frame_count, num, den, *snapshot);
    }
    if (!size) return std::unexpected(size.error());
    if (auto retained = cache.retain_for_build(entry); !retained) {
        return std::unexpected(bake_error(graphic, retained.error()));
    }
    touch(entry / "complete");
    if (auto swept = cache.maintain(); !swept) {
        log::warn(kLogTarget, "post-bake cache maintenance failed", {{"error", cause_text(swept.error())}});
    }

    types::MediaItem baked = graphic;
    baked.file_path = (entry / "f_%05d.png").string() + "\\?framerate=" + std::to_string(num) + "/" +
                      std::to_string(den) + "&start_number=0";
    baked.media_info.codec_video = "png";
    baked.media_info.width = size->width;
    baked.media_info.height = size->height;
    baked.media_info.fps = double(num) / double(den);
    baked.media_info.duration = double(den) * double(frame_count) / double(num);
    baked.media_info.pixel_aspect_ratio = 1.0;
    baked.media_info.has_audio = false;
    baked.is_offline = false;
    return baked;
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
