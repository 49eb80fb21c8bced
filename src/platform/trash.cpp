#include "platform/trash.hpp"

#include <gio/gio.h>

namespace tavik::platform {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string message = error != nullptr && error->message != nullptr ? error->message : "the Trash refused the move";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
}

}  // namespace tavik::platform
