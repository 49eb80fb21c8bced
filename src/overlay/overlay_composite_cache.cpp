#include "overlay_composite_cache.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "html_composition/probe.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::overlay_composite_cache {

namespace fs = std::filesystem;

namespace {

// The record files are a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

std::string decimal(Uint128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return {digits.rbegin(), digits.rend()};
}

TavikError io_error(int error_number) {
    return TavikError::from_io(std::error_code(error_number, std::generic_category()), os_error_text(error_number));
}

TavikError io_error(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return io_error(ec.value());
    }
    return TavikError::from_io(ec);
}

// The whole file, or none when it cannot be read or is larger than `limit`.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// Creates or truncates `path` and writes `bytes`; the error number on failure.
int write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

struct InFlight {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<runtime::AsyncMutex>> locks;
};

InFlight& in_flight() {
    static InFlight* table = new InFlight();  // lives for the process, past static destruction
    return *table;
}

}  // namespace

Result<SourceStamp> SourceStamp::of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(TavikError::edit_rejected(
            fmt::format("the background {} cannot be read: {}", utils::lossy_utf8(path.native()), os_error_text(errno))));
    }
    SourceStamp stamp;
    if (info.st_mtim.tv_sec >= 0) {
        stamp.modified_nanos = static_cast<Uint128>(info.st_mtim.tv_sec) * 1000000000u +
                               static_cast<Uint128>(info.st_mtim.tv_nsec);
    }
    stamp.path = utils::lossy_utf8(path.native());
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

std::string SourceStamp::compact_json() const {
    // The path is valid UTF-8 by construction, so writing it cannot fail.
    const std::string quoted = json::to_text(utils::lossy_utf8(path)).value_or("\"\"");
    return "{\"path\":" + quoted + ",\"modified_nanos\":" + decimal(modified_nanos) +
           ",\"size\":" + std::to_string(size) + "}";
}

std::string key(const std::optional<SourceStamp>& background, std::string_view key_inputs_json) {
    utils::Sha256 hasher;
    hasher.update(kKeyTag);
    hasher.update(std::string_view("\0", 1));
    hasher.update(background ? background->compact_json() : std::string("null"));
    hasher.update(std::string_view("\0", 1));
    hasher.update(key_inputs_json);
    return utils::hex(hasher.finish()).substr(0, 32);
}

Paths paths(const fs::path& folder, std::string_view key, std::string_view extension) {
    std::string name = std::string(key) + "." + std::string(extension);
    return Paths{folder / name, folder / (name + ".json")};
}

std::optional<Finished> finished(const fs::path& folder, std::string_view key, std::string_view extension) {
    Paths files = paths(folder, key, extension);
    std::error_code ec;
    if (!fs::is_regular_file(files.output, ec)) return std::nullopt;
    auto text = read_small_file(files.record, kMaxRecordBytes);
    if (!text) return std::nullopt;
    auto rendered = json::from_text<Rendered>(*text);
    if (!rendered) return std::nullopt;
    return Finished{std::move(files.output), *rendered};
}

std::shared_ptr<runtime::AsyncMutex> key_lock(const std::string& key) {
    InFlight& table = in_flight();
    std::lock_guard held(table.mutex);
    if (!table.locks.empty()) {
        std::erase_if(table.locks, [](const auto& entry) { return entry.second.expired(); });
    }
    std::weak_ptr<runtime::AsyncMutex>& slot = table.locks[key];
    if (auto existing = slot.lock()) return existing;
    auto made = std::make_shared<runtime::AsyncMutex>();
    slot = made;
    return made;
}

Result<Finished> file_rendered(const fs::path& folder, std::string_view key, std::string_view extension,
                               const fs::path& partial, const Rendered& rendered) {
    Paths files = paths(folder, key, extension);
    auto record = json::to_text(rendered);
    if (!record) {
        remove_quietly(partial);
        return std::unexpected(TavikError::serialization(record.error().to_string()));
    }
    if (const int error = write_file(files.record, *record); error != 0) {
        remove_quietly(partial);
        remove_quietly(files.record);
        return std::unexpected(io_error(error));
    }
    std::error_code ec;
    fs::rename(partial, files.output, ec);
    if (ec) {
        remove_quietly(partial);
        remove_quietly(files.record);
        return std::unexpected(io_error(ec));
    }
    return Finished{std::move(files.output), rendered};
}

runtime::Task<Result<Finished>> render_once(fs::path folder, std::string key, std::string extension,
                                            RenderStep step) {
    std::shared_ptr<runtime::AsyncMutex> lock = key_lock(key);
    // Held to the end on every path: a second request for the key waits here
    // and then finds the first one's output. A free lock is taken at once:
    // awaiting it posts the task back to the pool, a thread wake-up that
    // costs several times the hit itself.
    runtime::AsyncMutex::Guard held = lock->try_lock();
    if (!held.owns_lock()) {
        auto locking = lock->lock();
        held = co_await std::move(locking);
    }

    if (auto done = finished(folder, key, extension)) co_return std::move(*done);

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(io_error(ec));

    const fs::path partial = folder / ("." + key + ".partial." + extension);

    runtime::Task<Result<Rendered>> render = step(partial);
    Result<Rendered> rendered = co_await std::move(render);
    if (!rendered) {
        remove_quietly(partial);
        co_return std::unexpected(std::move(rendered.error()));
    }

    co_return file_rendered(folder, key, extension, partial, *rendered);
}

std::optional<std::string> fit_notice(std::uint32_t layer_width, std::uint32_t layer_height, const Rendered& output) {
    const std::uint64_t w = layer_width, h = layer_height, W = output.width, H = output.height;
    if (H * w == W * h) return std::nullopt;
    return fmt::format(
        "HTML layer {}x{} was contained within the {}x{} background; aspect preserved with transparent margins", w, h,
        W, H);
}

overlay_composite::OverlayCompositeResult result_of(const Finished& output,
                                                    const std::optional<fs::path>& html_layer) {
    overlay_composite::OverlayCompositeResult result{utils::lossy_utf8(output.path.native()), output.rendered.width,
                                                     output.rendered.height, output.rendered.duration_secs,
                                                     std::nullopt};
    if (html_layer) {
        if (auto layer = html_composition::probe(*html_layer)) {
            result.fit_notice = fit_notice(layer->width, layer->height, output.rendered);
        }
    }
    return result;
}

Result<std::vector<overlay_composite::OverlayCompositeResult>> batch_results(const fs::path& folder,
                                                                             const std::vector<BatchJob>& jobs) {
    std::vector<overlay_composite::OverlayCompositeResult> out;
    out.reserve(jobs.size());
    for (const BatchJob& job : jobs) {
        auto entry = finished(folder, job.name, "png");
        if (!entry) return std::unexpected(TavikError::internal("missing playback frame " + job.name));
        out.push_back(result_of(*entry, job.html_layer));
    }
    return out;
}

}  // namespace tavik::overlay_composite_cache

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite_cache::Rendered);
