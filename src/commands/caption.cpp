#include "commands/caption.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "caption/import_error.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::commands::caption {

namespace fs = std::filesystem;

namespace {

TavikError write_error(const std::string& path, std::string_view why) {
    return tavik::caption::caption_import_error("write", "write " + path + ": " + std::string(why));
}

TavikError write_error(const std::string& path, const utils::AtomicWriteError& error) {
    if (const auto* io = error.as<utils::AtomicWriteError::Io>()) {
        return write_error(path, os_error_text(io->source.value()));
    }
    return write_error(path, error.to_string());
}

// The text to write, once the destination's folder is known to exist: the
// file is written, never its folders.
Result<std::string> rendered_for(const CaptionFile& file, CaptionFormat format, const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            return std::unexpected(write_error(path, os_error_text(errno)));
        }
        if (!S_ISDIR(info.st_mode)) return std::unexpected(write_error(path, os_error_text(ENOTDIR)));
    }
    return render_caption_text(file, format);
}

runtime::Task<Result<CaptionFile>> import_caption_file(std::string file_path,
                                                       std::optional<CaptionFormat> format) {
    auto work = [path = std::move(file_path), format] { return import_caption_file_now(path, format); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

// The binding keeps the arguments alive until the task ends.
runtime::Task<Result<std::string>> export_caption_file(const CaptionFile& file, const std::string& file_path,
                                                       CaptionFormat format) {
    auto render = [&] { return rendered_for(file, format, file_path); };
    Result<std::string> text = co_await runtime::spawn_blocking(std::move(render));
    if (!text) co_return std::unexpected(std::move(text.error()));
    const utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(file_path, std::move(*text));
    if (!written) co_return std::unexpected(write_error(file_path, written.error()));
    co_return file_path;
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "import_caption_file", &import_caption_file,
                                       ipc::arg::json<std::string>("filePath"),
                                       ipc::arg::optional<CaptionFormat>("format"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "export_caption_file", &export_caption_file,
                             ipc::arg::json<CaptionFile>("file"), ipc::arg::json<std::string>("filePath"),
                             ipc::arg::json<CaptionFormat>("format"));
}

}  // namespace tavik::commands::caption
