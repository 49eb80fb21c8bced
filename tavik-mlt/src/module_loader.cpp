#include "tavik-mlt/src/module_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tavik-mlt/runtime.hpp"
#include "utils/text.hpp"

namespace tavik::mlt::module_loader {

namespace {

constexpr const char* kModuleFile = "libmlttavik.so";

}  // namespace

void push_unique(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
    if (std::ranges::find(list, path) == list.end()) list.push_back(path);
}

std::vector<std::filesystem::path> candidates(
    const std::optional<std::filesystem::path>& override_path,
    const std::optional<std::filesystem::path>& repository,
    const std::filesystem::path& mlt_library_path) {
    std::vector<std::filesystem::path> list;
    if (override_path) push_unique(list, *override_path);
    if (repository) push_unique(list, *repository / kModuleFile);
    if (const auto folder = mlt_library_path.parent_path(); !folder.empty()) {
        push_unique(list, folder / "mlt" / kModuleFile);
        push_unique(list, folder / "mlt-7" / kModuleFile);
    }
    push_unique(list, kModuleFile);
    return list;
}

std::expected<DynamicLibrary, MltError> open_first(
    const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::string> attempts;
    for (const auto& candidate : candidates) {
        auto library = DynamicLibrary::open(candidate);
        if (library) return std::move(*library);
        attempts.push_back(candidate.string() + " (" + library.error().message + ")");
    }
    return std::unexpected(mlt_error_kind::WarpAnalysisLibraryNotFound{utils::join(attempts, "; ")});
}

std::expected<DynamicLibrary, MltError> open_analysis_library(const MltRuntime& runtime) {
    std::optional<std::filesystem::path> override_path;
    if (const char* value = std::getenv("TAVIK_MLT_MODULE_LIBRARY")) override_path = value;
    return open_first(candidates(override_path, runtime.repository(), runtime.library_path()));
}

std::string missing_export_reason(const DynamicLibrary& library, const char* symbol,
                                  const LoaderError& error) {
    return library.path().string() + " does not export " + symbol + " (" + error.message +
           "); rebuild native/mlt-tavik";
}

std::string unavailable_reason(const MltError& error) {
    if (const auto* missing = error.as<mlt_error_kind::WarpAnalysisLibraryNotFound>()) {
        return "no libmlttavik candidate could be loaded: " + missing->attempts;
    }
    return error.message();
}

}  // namespace tavik::mlt::module_loader
