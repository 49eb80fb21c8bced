#include "persistence/team_copy/team_copy_media.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::team_copy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTeamRemote = "team-remote";
constexpr std::string_view kLegacyAttemptId = "copy-legacy-attempt";

std::string freeze_os_failure(std::string_view what, const fs::path& path, int error_number) {
    return fmt::format("{} {}: {}", what, path.string(), os_error_text(error_number));
}

bool freeze_write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t wrote = ::write(fd, bytes, n);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += wrote;
        n -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The content type a copy may carry for this extension (ASCII case aside).
std::optional<std::string_view> frozen_content_type(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty()) return std::nullopt;
    ext.erase(0, 1);
    if (utils::lossy_utf8(ext) != ext) return std::nullopt;
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "mp4") return "video/mp4";
    return std::nullopt;
}

// Component-wise: `path` is `root` or below it.
bool freeze_lies_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string frozen_display_name(const fs::path& source) {
    const std::string name = source.filename().native();
    if (name.empty() || utils::lossy_utf8(name) != name) return "Generated result";
    return name;
}

bool is_team_remote(const nlohmann::json& output) {
    const auto ref = output.find("mediaRef");
    if (ref == output.end() || !ref->is_object()) return false;
    const auto authority = ref->find("authority");
    return authority != ref->end() && authority->is_string() && authority->get<std::string>() == kTeamRemote;
}

// The copy from an already opened source, so that what was checked is what
// gets read; `source` only names it in messages.
Frozen<FrozenDigest> freeze_from_open_source(int in_fd, const fs::path& source, const fs::path& destination) {
    struct stat meta {};
    if (::fstat(in_fd, &meta) != 0) return std::unexpected(freeze_os_failure("stat", source, errno));
    const auto declared = static_cast<std::uint64_t>(meta.st_size);
    if (declared == 0 || declared > kMaxFrozenBytes) {
        return std::unexpected(std::string("Generated copy requires a nonempty file within the 5 GiB limit"));
    }
    const int out_fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) return std::unexpected(freeze_os_failure("create", destination, errno));
    utils::UniqueFd out(out_fd);

    std::vector<std::uint8_t> buffer(kFreezeReadBytes, 0);
    utils::Sha256 sha;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(in_fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(freeze_os_failure("read", source, errno));
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        total += n;
        if (total > kMaxFrozenBytes) return std::unexpected(std::string("Generated copy exceeds the 5 GiB limit"));
        sha.update(std::span<const std::uint8_t>(buffer.data(), n));
        if (!freeze_write_all(out_fd, buffer.data(), n)) {
            return std::unexpected(freeze_os_failure("write", destination, errno));
        }
    }
    if (total == 0) return std::unexpected(std::string("Generated copy file is empty"));
    if (::fsync(out_fd) != 0) return std::unexpected(freeze_os_failure("fsync", destination, errno));
    return FrozenDigest{utils::hex(sha.finish()), total};
}

// Where the opened file really lies. The containment check on the path alone
// leaves a window in which a folder of the project can be swapped for a link
// to somewhere else before the file is opened.
std::optional<fs::path> freeze_opened_location(int fd) {
    std::error_code ec;
    fs::path where = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return where;
}

Frozen<void> freeze_one_output(nlohmann::json& output, const fs::path& project_root, const fs::path& canonical_root,
                               const fs::path& files_dir, bool local_only,
                               std::map<std::string, FrozenCopyFile>& frozen) {
    if (!local_only && is_team_remote(output)) return {};  // the server holds it already
    const auto url = output.find("url");
    if (url == output.end() || !url->is_string() || url->get<std::string>().empty()) {
        return std::unexpected(
            std::string("A completed generated result is unavailable on this device; restore it before duplicating"));
    }
    const std::string text = url->get<std::string>();
    constexpr std::string_view kProjectPrefix = "${PROJECT}/";
    const fs::path named = text.starts_with(kProjectPrefix)
                               ? project_root / ".tavik" / fs::path(text.substr(kProjectPrefix.size()))
                               : fs::path(text);
    std::error_code ec;
    const fs::path source = fs::canonical(named, ec);
    if (ec) return std::unexpected(std::string("A generated result file is missing; restore it before duplicating"));
    if (!freeze_lies_within(canonical_root, source)) {
        return std::unexpected(std::string("Generated copy file must belong to the original Project"));
    }
    const auto content_type = frozen_content_type(source);
    if (!fs::is_regular_file(source, ec) || !content_type) {
        return std::unexpected(std::string("Unsupported generated copy file type"));
    }
    // Unpublished media of the user: the folder is private to them.
    if (auto made = utils::ensure_private_dir(files_dir); !made) return std::unexpected(made.error().to_string());

    const int in_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in_fd < 0) {
        if (errno == ELOOP) return std::unexpected(std::string("Generated copy file must belong to the original Project"));
        return std::unexpected(freeze_os_failure("open", source, errno));
    }
    utils::UniqueFd in(in_fd);
    const auto opened = freeze_opened_location(in_fd);
    if (!opened || !freeze_lies_within(canonical_root, *opened)) {
        return std::unexpected(std::string("Generated copy file must belong to the original Project"));
    }
    struct stat opened_meta {};
    if (::fstat(in_fd, &opened_meta) != 0 || !S_ISREG(opened_meta.st_mode)) {
        return std::unexpected(std::string("Unsupported generated copy file type"));
    }

    const fs::path partial = files_dir / (utils::Uuid::v4().to_string() + ".part");
    auto digest = freeze_from_open_source(in_fd, source, partial);
    if (!digest) {
        fs::remove(partial, ec);
        return std::unexpected(std::move(digest.error()));
    }
    const fs::path final_path = files_dir / digest->sha256;
    // A stored file of another size was cut short or changed since it was
    // frozen (a killed copy, a disk error): the fresh copy replaces it, so
    // the upload never streams bytes that do not match the record.
    const bool stored = fs::exists(final_path, ec);
    const bool stored_intact = stored && fs::file_size(final_path, ec) == digest->size_bytes && !ec;
    if (stored && !stored_intact) {
        fs::rename(partial, final_path, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return std::unexpected(
                fmt::format("rename {} -> {}: {}", partial.string(), final_path.string(), ec.message()));
        }
    } else if (stored_intact) {
        fs::remove(partial, ec);
        if (ec) return std::unexpected(fmt::format("remove {}: {}", partial.string(), ec.message()));
    } else if (auto renamed = utils::rename_noreplace(partial, final_path); !renamed) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        // Another freeze of the same bytes got there first: the same content.
        if (renamed.error() != std::errc::file_exists && renamed.error() != std::errc::directory_not_empty) {
            return std::unexpected(
                fmt::format("rename {} -> {}: {}", partial.string(), final_path.string(), renamed.error().message()));
        }
    }
    const std::string file_id = "copy-" + digest->sha256;
    if (!frozen.contains(file_id)) {
        frozen.emplace(file_id, FrozenCopyFile{final_path.string(),
                                               nlohmann::json{{"content_type", *content_type},
                                                              {"display_name", frozen_display_name(source)},
                                                              {"file_id", file_id},
                                                              {"sha256", digest->sha256},
                                                              {"size_bytes", digest->size_bytes}}});
    }
    output["mediaRef"] = nlohmann::json{{"authority", kTeamRemote}, {"publishedFileId", file_id}};
    return {};
}

bool non_empty_array(const nlohmann::json& data, std::string_view key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_array() && !it->empty();
}

// The older form kept a node's outputs as "results" with one exposed id: it
// becomes one attempt, so the server reads one shape. The old keys stay.
void convert_legacy_results(nlohmann::json& data) {
    nlohmann::json request = data;
    for (const char* key : {"results", "attempts", "activeOutputId", "exposedResultId", "activeAttemptId"}) {
        request.erase(key);
    }
    nlohmann::json attempt = {{"id", kLegacyAttemptId},
                              {"createdAt", 0},
                              {"request", std::move(request)},
                              {"outputs", data["results"]}};
    data["attempts"] = nlohmann::json::array({std::move(attempt)});
    data["activeAttemptId"] = kLegacyAttemptId;
    const auto exposed = data.find("exposedResultId");
    data["activeOutputId"] = exposed != data.end() ? *exposed : nlohmann::json();
}

bool is_frozen_output(const nlohmann::json& output) {
    if (!output.is_object()) return false;
    const auto status = output.find("status");
    const auto kind = output.find("kind");
    // Workspace documents write a finished output as "completed"; "complete"
    // is taken too, so neither spelling leaves a result behind.
    if (status == output.end() || !status->is_string()) return false;
    const std::string s = status->get<std::string>();
    if (s != "complete" && s != "completed") return false;
    if (kind == output.end() || !kind->is_string()) return false;
    const std::string k = kind->get<std::string>();
    return k == "image" || k == "video";
}

// A freeze removes its own ".part" file; one still there was left by a
// freeze that was killed, and nothing will ever finish it. One copy runs at a
// time, so none of them belongs to a freeze in progress.
void remove_stale_partial_freezes(const fs::path& files_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(files_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".part") continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

}  // namespace

Frozen<FrozenDigest> freeze_file(const fs::path& source, const fs::path& destination) {
    const int in_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return std::unexpected(freeze_os_failure("open", source, errno));
    utils::UniqueFd in(in_fd);
    return freeze_from_open_source(in_fd, source, destination);
}

Frozen<void> freeze_generated_outputs(nlohmann::json& document, const fs::path& project_root,
                                      const fs::path& files_dir, bool local_only,
                                      std::map<std::string, FrozenCopyFile>& frozen) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(fmt::format("resolve {}: {}", project_root.string(), ec.message()));
    remove_stale_partial_freezes(files_dir);
    if (!document.is_object() || !document.contains("pages") || !document["pages"].is_array()) {
        return std::unexpected(std::string("Workspace pages missing"));
    }
    for (nlohmann::json& page : document["pages"]) {
        nlohmann::json* nodes = nullptr;
        if (page.is_object()) {
            if (auto graph = page.find("graph"); graph != page.end() && graph->is_object()) {
                if (auto found = graph->find("nodes"); found != graph->end() && found->is_array()) nodes = &*found;
            }
        }
        if (nodes == nullptr) return std::unexpected(std::string("Workspace nodes missing"));
        for (nlohmann::json& node : *nodes) {
            if (!node.is_object()) continue;
            const auto data_it = node.find("data");
            if (data_it == node.end() || !data_it->is_object()) continue;
            nlohmann::json& data = *data_it;
            if (!non_empty_array(data, "attempts") && non_empty_array(data, "results")) convert_legacy_results(data);
            const auto attempts = data.find("attempts");
            if (attempts == data.end() || !attempts->is_array()) continue;
            for (nlohmann::json& attempt : *attempts) {
                nlohmann::json* outputs = nullptr;
                if (attempt.is_object()) {
                    if (auto found = attempt.find("outputs"); found != attempt.end() && found->is_array()) {
                        outputs = &*found;
                    }
                }
                if (outputs == nullptr) return std::unexpected(std::string("Generation outputs missing"));
                for (nlohmann::json& output : *outputs) {
                    if (!is_frozen_output(output)) continue;
                    auto done = freeze_one_output(output, project_root, canonical_root, files_dir, local_only, frozen);
                    if (!done) return done;
                }
            }
        }
    }
    return {};
}

}  // namespace tavik::commands::project::team_copy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::team_copy::FrozenCopyFile);
