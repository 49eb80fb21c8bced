#pragma once
// Finding and opening tavik's own MLT module a second time, for its plain C
// exports (draft decoder, probes, stabiliser analysis). MLT loads the same
// file as a module; this handle is the application's own.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/library.hpp"

namespace tavik::mlt {

class MltRuntime;

namespace module_loader {

// Appends `path` unless an equal path is already listed.
void push_unique(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// The places the module is looked for, in order: TAVIK_MLT_MODULE_LIBRARY
// (`override_path`), the repository, beside the MLT library, the loader's
// search path.
std::vector<std::filesystem::path> candidates(
    const std::optional<std::filesystem::path>& override_path,
    const std::optional<std::filesystem::path>& repository,
    const std::filesystem::path& mlt_library_path);

// Opens the first candidate that opens, or WarpAnalysisLibraryNotFound with
// every attempt.
std::expected<DynamicLibrary, MltError> open_first(
    const std::vector<std::filesystem::path>& candidates);

// The candidates of `runtime` with TAVIK_MLT_MODULE_LIBRARY, opened.
std::expected<DynamicLibrary, MltError> open_analysis_library(const MltRuntime& runtime);

// "{library path} does not export {symbol} ({loader error}); rebuild
// native/mlt-tavik": why a binding of one export failed.
std::string missing_export_reason(const DynamicLibrary& library, const char* symbol,
                                  const LoaderError& error);

// Why a binding could not be made when the library did not open.
std::string unavailable_reason(const MltError& error);

// One export of the module bound with the library it came from, which the
// binding keeps loaded.
template <typename F>
struct BoundExport {
    F function = nullptr;
    std::shared_ptr<DynamicLibrary> library;
};

// Binds `symbol` from the outcome of open_analysis_library, or says why not.
template <typename F>
std::variant<BoundExport<F>, std::string> bind_export(std::expected<DynamicLibrary, MltError> library,
                                                      const char* symbol) {
    if (!library) return unavailable_reason(library.error());
    auto function = library_function<F>(*library, symbol);
    if (!function) return missing_export_reason(*library, symbol, function.error());
    return BoundExport<F>{*function, std::make_shared<DynamicLibrary>(std::move(*library))};
}

}  // namespace module_loader

}  // namespace tavik::mlt
