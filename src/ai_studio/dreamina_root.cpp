#include "ai_studio/dreamina_root.hpp"

#include <cstdlib>

#include "utils/user_dirs.hpp"

namespace tavik::dreamina {

std::optional<std::filesystem::path> dreamina_root() {
    if (const char* base = std::getenv("TAVIK_DREAMINA_RUNTIME_ROOT")) {
        return std::filesystem::path(base) / "dreamina";
    }
    // The macOS build keeps runtimes under ~/Library/Application Support;
    // on Linux they belong in the per-user data folder.
    auto data = utils::data_dir();
    if (!data) return std::nullopt;
    return *data / "runtimes" / "dreamina";
}

}  // namespace tavik::dreamina
