#include "types/import_record_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::types {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::types::import_record_files";

}  // namespace

std::filesystem::path import_records_folder(const std::filesystem::path& project_root) {
    return project_root / ".tavik" / "assets-meta";
}

std::filesystem::path import_record_path(const std::filesystem::path& project_root,
                                         const utils::Uuid& media_id) {
    return import_records_folder(project_root) / (media_id.to_string() + ".json");
}

runtime::Task<utils::AtomicWriteResult> write_import_record(std::filesystem::path project_root,
                                                            ImportRecord record) {
    auto text = json::to_pretty_text(record);
    if (!text) co_return std::unexpected(utils::AtomicWriteError::Json{text.error().to_string()});
    co_return co_await utils::write_bytes_atomic(import_record_path(project_root, record.media_id),
                                                 std::move(*text));
}

Result<void> write_import_record_blocking(const std::filesystem::path& project_root,
                                          const ImportRecord& record) {
    std::error_code ec;
    std::filesystem::create_directories(import_records_folder(project_root), ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    auto text = json::to_pretty_text(record);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    auto written = utils::write_bytes_atomic_blocking(import_record_path(project_root, record.media_id),
                                                       *text, std::nullopt);
    if (!written) return std::unexpected(written.error().to_tavik_error());
    return {};
}

std::expected<std::string, std::string> read_import_record_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + file.string());
    std::string bytes;
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kImportRecordMaxBytes) {
            return std::unexpected("import record file is larger than " + std::to_string(kImportRecordMaxBytes) +
                                   " bytes");
        }
    }
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    return bytes;
}

json::Result<ImportRecord> read_import_record_file(const std::filesystem::path& file) {
    auto bytes = read_import_record_bytes(file);
    if (!bytes) return std::unexpected(json::Error(std::move(bytes.error())));
    return json::from_text<ImportRecord>(*bytes);
}

std::vector<ImportRecord> read_import_records(const std::filesystem::path& project_root) {
    std::vector<ImportRecord> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(import_records_folder(project_root), ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& file = it->path();
        if (file.extension().native() != ".json") continue;
        auto record = read_import_record_file(file);
        if (!record) {
            log::warn(kLogTarget, "skipping invalid import record",
                      {{"error", record.error().to_string()}, {"path", utils::lossy_utf8(file.native())}});
            continue;
        }
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace tavik::types
