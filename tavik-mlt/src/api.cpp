#include "tavik-mlt/api.hpp"

#include <unistd.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt {

namespace {

using CancelVersionFn = int (*)();

// The changed build's scope swap, only when it reports cancellation version 1.
CancelSwapFn bind_cancel_swap(const SymbolLookup& lookup) {
    auto version = lookup("mlt_tavik_cancel_version");
    if (!version) return nullptr;
    if (reinterpret_cast<CancelVersionFn>(*version)() != 1) return nullptr;
    auto swap = lookup("mlt_tavik_cancel_swap");
    if (!swap) return nullptr;
    return reinterpret_cast<CancelSwapFn>(*swap);
}

template <class Fn>
Fn bind_optional(const SymbolLookup& lookup, const char* name) {
    auto address = lookup(name);
    return address ? reinterpret_cast<Fn>(*address) : nullptr;
}

}  // namespace

std::expected<DynamicLibrary, MltError> load_library_at(const std::filesystem::path& path) {
    auto library = DynamicLibrary::open(path);
    if (!library) return std::unexpected(mlt_error_kind::LibraryLoad{path, std::move(library.error())});
    return std::move(*library);
}

std::expected<void*, MltError> load_symbol(const DynamicLibrary& library, const char* name) {
    auto address = library.symbol(name);
    if (!address) {
        return std::unexpected(
            mlt_error_kind::MissingSymbol{utils::lossy_utf8(name), std::move(address.error())});
    }
    return *address;
}

std::expected<MltApi, MltError> MltApi::load(DynamicLibrary library) {
    auto api = bind([&library](const char* name) { return library.symbol(name); });
    if (!api) return api;
    api->library = std::move(library);
    return api;
}

std::expected<MltApi, MltError> MltApi::load_with(DynamicLibrary library,
                                                  const SymbolLookup& lookup) {
    auto api = bind(lookup);
    if (!api) return api;
    api->library = std::move(library);
    return api;
}

std::expected<MltApi, MltError> MltApi::bind(const SymbolLookup& lookup) {
    MltApi api;
    api.cancel_swap = bind_cancel_swap(lookup);
    api.mlt_events_listen = bind_optional<decltype(api.mlt_events_listen)>(lookup, "mlt_events_listen");
    api.mlt_log_set_callback = bind_optional<decltype(api.mlt_log_set_callback)>(lookup, "mlt_log_set_callback");
    api.mlt_log_get_level = bind_optional<decltype(api.mlt_log_get_level)>(lookup, "mlt_log_get_level");
    // The first missing function stops the binding; later names are not
    // looked up.
#define TAVIK_MLT_BIND(name, result, params)                                                   \
    {                                                                                          \
        auto address = lookup(#name);                                                          \
        if (!address) {                                                                        \
            return std::unexpected(                                                            \
                mlt_error_kind::MissingSymbol{#name, std::move(address.error())});             \
        }                                                                                      \
        api.name = reinterpret_cast<result(*) params>(*address);                               \
    }
    TAVIK_MLT_FUNCTIONS(TAVIK_MLT_BIND)
#undef TAVIK_MLT_BIND
    return api;
}

std::vector<std::filesystem::path> library_candidates(
    const std::optional<std::filesystem::path>& executable) {
    std::vector<std::filesystem::path> candidates;
    if (executable) {
        const auto bin = executable->parent_path();
        if (!bin.empty() && bin.has_relative_path()) {
            const auto prefix = bin.parent_path();
            if (!prefix.empty()) candidates.push_back(prefix / "lib" / "libmlt-7.so.7");
        }
    }
    candidates.emplace_back("libmlt-7.so.7");
    return candidates;
}

std::expected<DynamicLibrary, MltError> locate_library(
    const std::optional<std::filesystem::path>& configured,
    const std::optional<std::filesystem::path>& executable) {
    if (configured) return load_library_at(*configured);
    return open_first_library(library_candidates(executable));
}

std::expected<DynamicLibrary, MltError> open_first_library(
    const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::string> attempts;
    for (const auto& candidate : candidates) {
        auto library = load_library_at(candidate);
        if (library) return library;
        attempts.push_back(candidate.string() + " (" + library.error().message() + ")");
    }
    return std::unexpected(mlt_error_kind::LibraryNotFound{utils::join(attempts, "; ")});
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

}  // namespace tavik::mlt
