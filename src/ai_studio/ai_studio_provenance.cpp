#include "ai_studio/ai_studio_provenance.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "utils/atomic_write.hpp"
#include "utils/font_util.hpp"
#include "utils/log.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::ai_studio_provenance::GenerationProvenance);

namespace tavik::commands::ai_studio_provenance {

namespace {

namespace fs = std::filesystem;
namespace sqlite = state::local_project_repository::sqlite;

constexpr std::string_view kLogTarget = "tavik_app_lib::ai_studio_provenance";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// "tEXt", the keyword and its NUL: the mark of a chunk already there.
constexpr std::string_view kParametersMark{"tEXtparameters\0", 15};

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS generations ("
    "file_name TEXT PRIMARY KEY NOT NULL, task_id TEXT NOT NULL, prompt TEXT NOT NULL, model TEXT NOT NULL, "
    "node_kind TEXT NOT NULL, params_json TEXT NOT NULL, created_at TEXT NOT NULL, duration_ms INTEGER, "
    "recipe_json TEXT);"
    "CREATE INDEX IF NOT EXISTS generations_task_id ON generations(task_id);";
constexpr std::string_view kHasColumn =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('generations') WHERE name = ?1)";
struct LaterColumn {
    std::string_view name;
    std::string_view alter;
};
constexpr std::array<LaterColumn, 2> kLaterColumns{{
    {"duration_ms", "ALTER TABLE generations ADD COLUMN duration_ms INTEGER"},
    {"recipe_json", "ALTER TABLE generations ADD COLUMN recipe_json TEXT"},
}};
constexpr std::string_view kUpsert =
    "INSERT INTO generations (file_name, task_id, prompt, model, node_kind, params_json, created_at, duration_ms, "
    "recipe_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(file_name) DO UPDATE SET task_id = excluded.task_id, prompt = excluded.prompt, "
    "model = excluded.model, node_kind = excluded.node_kind, params_json = excluded.params_json, "
    "created_at = excluded.created_at, duration_ms = excluded.duration_ms, "
    "recipe_json = COALESCE(excluded.recipe_json, generations.recipe_json)";

std::string trimmed_prompt(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::string compact_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bytes to a fresh file, synced, so that the rename that follows publishes
// the whole text or nothing.
WriteResult write_synced_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(path.string() + ": " + std::generic_category().message(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(path.string() + ": " + std::generic_category().message(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        return std::unexpected(path.string() + ": " + std::generic_category().message(errno));
    }
    return {};
}

// `bytes` written to `tmp` and renamed over `destination`; the temporary
// is removed again when either step fails.
WriteResult publish_replacing(const fs::path& tmp, const fs::path& destination, std::string_view bytes) {
    auto written = write_synced_file(tmp, bytes);
    std::error_code ec;
    if (written) {
        fs::rename(tmp, destination, ec);
        if (!ec) return {};
        written = std::unexpected(destination.string() + ": " + ec.message());
    }
    fs::remove(tmp, ec);
    return written;
}

void png_write_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::uint32_t png_read_u32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

bool has_png_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension.size() != 4) return false;
    std::string lower = extension.substr(1);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "png";
}

}  // namespace

runtime::Task<void> record_optional(fs::path result_path, fs::path media_folder,
                                    std::optional<GenerationProvenance> provenance) {
    if (!provenance) co_return;
    co_await record(std::move(result_path), std::move(media_folder), std::move(*provenance));
}

runtime::Task<void> record(fs::path result_path, fs::path media_folder, GenerationProvenance provenance) {
    const fs::path parent = media_folder.parent_path();
    fs::path index = (parent.empty() ? media_folder : parent) / "generations.sqlite3";
    if (trimmed_prompt(provenance.prompt).empty() && provenance.model.empty()) co_return;
    auto work = [result_path = std::move(result_path), index = std::move(index),
                 provenance = std::move(provenance)]() {
        try {
            record_artifact(result_path, index, provenance);
        } catch (const std::exception& e) {
            log::warn(kLogTarget, "provenance record failed", {{"error", e.what()}});
        }
    };
    co_await runtime::spawn_blocking(std::move(work));
}

void record_artifact(const fs::path& result_path, const std::optional<fs::path>& index_path,
                     const GenerationProvenance& provenance) {
    if (auto sidecar = write_sidecar(result_path, provenance); !sidecar) {
        log::warn(kLogTarget, "provenance sidecar failed: " + sidecar.error());
    }
    if (index_path) {
        if (auto index = write_index(*index_path, result_path, provenance); !index) {
            log::warn(kLogTarget, "provenance index failed: " + index.error());
        }
    }
    if (has_png_extension(result_path)) {
        if (auto embedded = embed_png_metadata(result_path, provenance); !embedded) {
            log::warn(kLogTarget, "provenance png embed failed: " + embedded.error());
        }
    }
}

fs::path png_rewrite_path(const fs::path& png_path) {
    fs::path tmp = png_path;
    tmp.replace_extension("png.provenance-tmp");
    return tmp;
}

fs::path sidecar_path(const fs::path& result_path) {
    fs::path sidecar = result_path;
    sidecar.replace_extension("json");
    return sidecar;
}

WriteResult write_sidecar(const fs::path& result_path, const GenerationProvenance& provenance) {
    auto text = json::to_pretty_text(provenance);
    if (!text) return std::unexpected(text.error().to_string());
    const fs::path sidecar = sidecar_path(result_path);
    utils::cleanup_stale_tmp_files(sidecar);
    return publish_replacing(utils::publish_tmp_path_for(sidecar), sidecar, *text);
}

sqlite::Result<sqlite::Connection> open_index(const fs::path& index_path) {
    std::error_code ignored;
    fs::create_directories(index_path.parent_path(), ignored);
    auto connection = sqlite::Connection::open(index_path);
    if (!connection) return connection;
    if (auto busy = connection->exec("PRAGMA busy_timeout = 5000"); !busy) return std::unexpected(busy.error());
    if (auto wal = connection->exec("PRAGMA journal_mode = WAL"); !wal) return std::unexpected(wal.error());
    if (auto begin = connection->exec("BEGIN IMMEDIATE"); !begin) return std::unexpected(begin.error());
    auto schema = [&]() -> sqlite::Result<> {
        if (auto created = connection->exec(kSchema); !created) return created;
        for (const auto& column : kLaterColumns) {
            auto present = connection->query_int64(kHasColumn, column.name);
            if (!present) return std::unexpected(present.error());
            if (*present == 0) {
                if (auto added = connection->exec(column.alter); !added) return added;
            }
        }
        return {};
    }();
    if (!schema) {
        if (!connection->autocommit()) (void)connection->exec("ROLLBACK");
        return std::unexpected(schema.error());
    }
    if (auto commit = connection->exec("COMMIT"); !commit) return std::unexpected(commit.error());
    return connection;
}

WriteResult write_index(const fs::path& index_path, const fs::path& result_path,
                        const GenerationProvenance& provenance) {
    auto connection = open_index(index_path);
    if (!connection) return std::unexpected(connection.error().to_string());
    // A name that is not UTF-8 is stored as "" rather than as bytes SQLite
    // would treat as text.
    std::string file_name = result_path.filename().string();
    if (!fonts::is_valid_utf8(file_name)) file_name.clear();
    const std::string params = compact_json_text(provenance.params);
    std::optional<std::string> recipe;
    if (provenance.recipe) recipe = compact_json_text(*provenance.recipe);
    std::optional<std::int64_t> duration;
    if (provenance.duration_ms) duration = static_cast<std::int64_t>(*provenance.duration_ms);
    auto written = connection->execute(kUpsert, file_name, provenance.task_id, provenance.prompt, provenance.model,
                                       provenance.node_kind, params, provenance.created_at, duration, recipe);
    if (!written) return std::unexpected(written.error().to_string());
    return {};
}

std::string latin1_or_escaped(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        char32_t point = lead;
        if (lead >= 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            point = lead & 0x1F;
        }
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (point >= 0x01 && point <= 0xFF) {
            out.push_back(static_cast<char>(point));
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04x}", static_cast<unsigned>(point));
            out += escaped;
        }
    }
    return out;
}

std::string png_parameters_text(const GenerationProvenance& provenance) {
    std::string text;
    const auto part = [&text](std::string_view piece) {
        if (!text.empty()) text += " | ";
        text += piece;
    };
    if (!provenance.model.empty()) part("Model: " + provenance.model);
    if (!provenance.created_at.empty()) part("Created: " + provenance.created_at);
    if (provenance.duration_ms) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, "Duration: %.1fs", static_cast<double>(*provenance.duration_ms) / 1000.0);
        part(seconds);
    }
    return text;
}

WriteResult embed_png_metadata(const fs::path& png_path, const GenerationProvenance& provenance) {
    const std::string text = png_parameters_text(provenance);
    if (text.empty()) return {};
    std::string bytes;
    {
        std::ifstream in(png_path, std::ios::binary);
        if (!in) return std::unexpected(png_path.string() + ": " + std::generic_category().message(errno));
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::unexpected(png_path.string() + ": read failed");
    }
    if (bytes.size() < 8 || std::string_view(bytes).substr(0, 8) != kPngSignature) {
        return std::unexpected(std::string("not a PNG"));
    }
    if (bytes.size() < 16 || std::string_view(bytes).substr(12, 4) != "IHDR") {
        return std::unexpected(std::string("PNG has no IHDR"));
    }
    // 8 signature + 4 length + 4 type + data + 4 CRC.
    const std::uint64_t ihdr_end = 20 + std::uint64_t{png_read_u32(bytes, 8)};
    if (bytes.size() < ihdr_end) return std::unexpected(std::string("PNG has no IHDR"));
    if (bytes.find(kParametersMark) != std::string::npos) return {};

    std::string data = "parameters";
    data.push_back('\0');
    data += latin1_or_escaped(text);
    std::string chunk;
    png_write_u32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::size_t typed = chunk.size();
    chunk += "tEXt";
    chunk += data;
    const auto* crc_start = reinterpret_cast<const Bytef*>(chunk.data() + typed);
    png_write_u32(chunk, static_cast<std::uint32_t>(crc32(0L, crc_start, static_cast<uInt>(chunk.size() - typed))));

    std::string rewritten;
    rewritten.reserve(bytes.size() + chunk.size());
    rewritten.append(bytes, 0, ihdr_end);
    rewritten += chunk;
    rewritten.append(bytes, ihdr_end, std::string::npos);
    return publish_replacing(png_rewrite_path(png_path), png_path, rewritten);
}

}  // namespace tavik::commands::ai_studio_provenance
