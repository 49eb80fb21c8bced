#include "crash_marker/markers.hpp"

#include <algorithm>
#include <fstream>
#include <chrono>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

#include "crash_marker/crash_marker.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"
#include "tavik/version.hpp"

namespace tavik::crash_marker {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "tavik_app_lib::crash_marker";

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string new_incident_id() { return utils::Uuid::v4().to_simple_string(); }

bool is_incident_id(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    auto parsed = utils::Uuid::parse(text);
    return parsed && parsed->version() == 4 && parsed->to_simple_string() == text;
}

bool id_matches(const Json& marker, std::string_view id) {
    auto found = marker.find("incident_id");
    return found != marker.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

std::optional<std::string> string_field(const Json& marker, std::string_view key) {
    auto found = marker.find(key);
    if (found == marker.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A marker is a small JSON object; anything larger is no marker of ours.
constexpr std::uintmax_t kMaxMarkerBytes = 1 << 20;

// Files beside `base` named <prefix>*.json, plus `extra` when it exists;
// each once, sorted.
std::vector<fs::path> marker_family(const fs::path& dir, const std::string& prefix, const fs::path& extra) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".json")) paths.push_back(it->path());
    }
    if (fs::exists(extra, error)) paths.push_back(extra);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::vector<fs::path> candidate_bases() {
    fs::path data = data_dir_marker_path();
    const fs::path temp = temp_marker_path();
    if (data.empty()) data = temp;
    std::vector<fs::path> bases;
    if (!data.empty()) bases.push_back(data);
    if (!temp.empty()) bases.push_back(temp);
    return bases;
}

std::string io_text(const std::error_code& error) { return error.message(); }

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

std::expected<void, std::string> write_synced(const fs::path& path, const std::string& text) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(io_text({errno, std::generic_category()}));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_text({errno, std::generic_category()}));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(io_text({errno, std::generic_category()}));
    return {};
}

// Deletes the oldest files of the quarantine until it holds at most
// QUARANTINE_MAX_FILES files and QUARANTINE_MAX_BYTES bytes, never `placed`.
std::expected<void, std::string> prune_marker_quarantine(const fs::path& quarantine, const fs::path& placed) {
    struct Entry {
        fs::file_time_type modified;
        fs::path path;
        std::uintmax_t size;
    };
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(quarantine, error);
    if (error) return std::unexpected(io_text(error));
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::unexpected(io_text(error));
        const bool regular = it->is_regular_file(error);
        if (error) return std::unexpected(io_text(error));
        if (!regular) continue;
        const std::uintmax_t size = it->file_size(error);
        if (error) return std::unexpected(io_text(error));
        std::error_code time_error;
        fs::file_time_type modified = it->last_write_time(time_error);
        if (time_error) modified = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
        entries.push_back({modified, it->path(), size});
    }
    if (error) return std::unexpected(io_text(error));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.modified, a.path) < std::tie(b.modified, b.path);
    });
    std::size_t count = entries.size();
    std::uintmax_t total = 0;
    for (const auto& entry : entries) total += entry.size;
    for (const auto& entry : entries) {
        if (count <= QUARANTINE_MAX_FILES && total <= QUARANTINE_MAX_BYTES) break;
        if (entry.path == placed) continue;
        fs::remove(entry.path, error);
        if (error) return std::unexpected(io_text(error));
        --count;
        total -= entry.size;
        log::warn(kLogTarget, "pruned oldest rejected crash marker evidence",
                  {{"quarantine_entries", std::to_string(count)}, {"quarantine_bytes", std::to_string(total)}});
    }
    return {};
}

}  // namespace

nlohmann::json run_marker() {
    return Json{{"app_version", kVersion},
                {"incident_id", new_incident_id()},
                {"kind", "unclean_exit"},
                {"started_at", unix_seconds_now()}};
}

bool write_marker(const fs::path& path, const nlohmann::json& marker) {
    auto text = tavik::json::to_text(marker);
    if (!text) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.flush();
    return static_cast<bool>(out);
}

std::optional<nlohmann::json> read_marker_at(const fs::path& path) {
    auto text = utils::read_file_bytes(path, kMaxMarkerBytes);
    if (!text) return std::nullopt;
    auto marker = tavik::json::from_text<nlohmann::json>(*text);
    if (!marker || !marker->is_object()) return std::nullopt;
    auto found = marker->find("incident_id");
    if (found != marker->end() && is_incident_id(*found)) return std::move(*marker);
    (*marker)["incident_id"] = new_incident_id();
    if (!write_marker(path, *marker)) return std::nullopt;
    return std::move(*marker);
}

std::vector<fs::path> panic_marker_paths(const fs::path& base) {
    return marker_family(base.parent_path(), base.stem().string() + ".", base);
}

std::vector<fs::path> previous_run_marker_paths(const fs::path& run_marker) {
    const std::string stem = run_marker.stem().string();
    return marker_family(run_marker.parent_path(), stem + ".previous.",
                         run_marker.parent_path() / (stem + ".previous.json"));
}

std::optional<nlohmann::json> take_marker() {
    const fs::path temp = temp_marker_path();
    for (const fs::path& base : candidate_bases()) {
        for (const fs::path& path : panic_marker_paths(base)) {
            auto marker = read_marker_at(path);
            if (!marker) continue;
            if (base == temp) {
                // A marker in the fallback folder may come from another
                // program using the same folder: offer only our own.
                auto exe = marker->find("exe");
                if (exe != marker->end() && exe->is_string() && exe->get<std::string>() != this_exe()) continue;
            }
            return marker;
        }
    }
    const fs::path run = run_marker_path();
    if (run.empty()) return std::nullopt;
    for (const fs::path& path : previous_run_marker_paths(run)) {
        if (auto marker = read_marker_at(path)) return marker;
    }
    return std::nullopt;
}

void acknowledge_previous_run_marker_id_at(const fs::path& run_marker, std::string_view incident_id) {
    for (const fs::path& path : previous_run_marker_paths(run_marker)) {
        auto marker = read_marker_at(path);
        if (!marker || !id_matches(*marker, incident_id)) continue;
        std::error_code error;
        fs::remove(path, error);
    }
}

void acknowledge_marker(std::string_view incident_id) {
    std::vector<std::string> run_ids;
    for (const fs::path& base : candidate_bases()) {
        for (const fs::path& path : panic_marker_paths(base)) {
            auto marker = read_marker_at(path);
            if (!marker || !id_matches(*marker, incident_id)) continue;
            if (auto run_id = string_field(*marker, "run_incident_id")) run_ids.push_back(*run_id);
            std::error_code error;
            fs::remove(path, error);
        }
    }
    const fs::path run = run_marker_path();
    if (run.empty()) return;
    acknowledge_previous_run_marker_id_at(run, incident_id);
    for (const auto& run_id : run_ids) acknowledge_previous_run_marker_id_at(run, run_id);
}

std::expected<std::vector<std::string>, std::string> quarantine_marker_paths(
    const std::vector<fs::path>& paths, std::string_view incident_id) {
    std::vector<std::string> run_ids;
    for (const fs::path& path : paths) {
        auto marker = read_marker_at(path);
        if (!marker || !id_matches(*marker, incident_id) || !path.has_parent_path()) continue;
        // Private like the marker folder itself: the evidence is the user's.
        auto quarantine = utils::ensure_private_dir(path.parent_path() / QUARANTINE_DIR_NAME);
        if (!quarantine) return std::unexpected(quarantine.error().to_string());
        std::string stem = path.stem().string();
        if (stem.empty() || utils::lossy_utf8(stem) != stem) stem = "marker";
        const fs::path placed = *quarantine / (stem + "." + std::string(incident_id) + ".json");

        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (error) return std::unexpected(io_text(error));
        if (size <= QUARANTINE_MOVE_LIMIT_BYTES) {
            fs::rename(path, placed, error);
            if (error) return std::unexpected(io_text(error));
        } else {
            auto text = tavik::json::to_text(*marker);
            if (!text) return std::unexpected(text.error().to_string());
            auto field = [&](std::string_view key) {
                auto found = marker->find(key);
                return found != marker->end() ? *found : Json(nullptr);
            };
            const Json excerpt{{"excerpt", first_chars(*text, EXCERPT_CHARS)},
                               {"incident_id", field("incident_id")},
                               {"kind", field("kind")},
                               {"original_bytes", size},
                               {"truncated", true}};
            auto record = tavik::json::to_text(excerpt);
            if (!record) return std::unexpected(record.error().to_string());
            if (auto written = write_synced(placed, *record); !written) return std::unexpected(written.error());
            fs::remove(path, error);
            if (error) return std::unexpected(io_text(error));
        }
        if (auto pruned = prune_marker_quarantine(*quarantine, placed); !pruned) {
            return std::unexpected(pruned.error());
        }
        if (auto run_id = string_field(*marker, "run_incident_id")) run_ids.push_back(*run_id);
    }
    return run_ids;
}

std::expected<void, std::string> quarantine_marker(std::string_view incident_id) {
    std::vector<std::string> run_ids;
    for (const fs::path& base : candidate_bases()) {
        auto moved = quarantine_marker_paths(panic_marker_paths(base), incident_id);
        if (!moved) return std::unexpected(moved.error());
        run_ids.insert(run_ids.end(), moved->begin(), moved->end());
    }
    const fs::path run = run_marker_path();
    if (run.empty()) return {};
    if (auto moved = quarantine_marker_paths(previous_run_marker_paths(run), incident_id); !moved) {
        return std::unexpected(moved.error());
    }
    for (const auto& run_id : run_ids) {
        if (auto moved = quarantine_marker_paths(previous_run_marker_paths(run), run_id); !moved) {
            return std::unexpected(moved.error());
        }
    }
    return {};
}

std::string this_exe() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : utils::lossy_utf8(exe.native());
}

void write_panic_marker(std::string_view message, std::string_view location, std::string_view thread) {
    Json run_incident_id = nullptr;
    if (const fs::path run = run_marker_path(); !run.empty()) {
        if (auto marker = read_marker_at(run)) {
            if (auto id = string_field(*marker, "incident_id")) run_incident_id = *id;
        }
    }
    std::string stack;
    for (const auto& frame : app_frames(render_backtrace())) {
        if (!stack.empty()) stack += " < ";
        stack += frame;
    }
    const std::string incident_id = new_incident_id();
    const Json marker{{"app_version", kVersion},
                      {"exe", this_exe()},
                      {"incident_id", incident_id},
                      {"location", location},
                      {"message", message},
                      {"run_incident_id", run_incident_id},
                      {"stack", stack},
                      {"thread", thread},
                      {"unix_ts", unix_seconds_now()}};
    fs::path base = data_dir_marker_path();
    if (base.empty()) base = temp_marker_path();
    if (base.empty()) return;
    if (!utils::ensure_private_dir(base.parent_path())) return;
    write_marker(base.parent_path() / (base.stem().string() + "." + incident_id + ".json"), marker);
}

}  // namespace tavik::crash_marker
