#include "commands/project/media_reference.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace tavik::commands::project::media_reference {

namespace {

Result<void> check_source(const std::string&, const std::string& media_path) {
    const std::filesystem::path path(media_path);
    if (!path.has_filename()) return std::unexpected(TavikError::io("Source has no file name"));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::unexpected(TavikError::io("Source file not found: " + media_path));
    return {};
}

ReferenceOne& registrar() {
    static ReferenceOne current = &check_source;
    return current;
}

}  // namespace

Result<void> reference_one(const std::string& project_root, const std::string& media_path) {
    return registrar()(project_root, media_path);
}

void set_reference_one(ReferenceOne replacement) {
    registrar() = replacement ? std::move(replacement) : ReferenceOne(&check_source);
}

}  // namespace tavik::commands::project::media_reference
