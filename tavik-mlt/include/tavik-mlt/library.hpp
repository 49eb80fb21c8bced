#pragma once
// An open shared library, closed when its owner lets it go. Used for MLT
// itself and for the module library's plain C exports.

#include <expected>
#include <filesystem>
#include <string>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Opens with lazy binding and local symbols. `path` is handed to the
    // loader as it stands, so a bare name goes through its search path.
    static std::expected<DynamicLibrary, LoaderError> open(const std::filesystem::path& path);

    // The address of `name`, or the loader's error when it is not exported.
    std::expected<void*, LoaderError> symbol(const char* name) const;

    const std::filesystem::path& path() const { return path_; }
    bool is_open() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// Looks `name` up and casts it to the function type `F`.
template <typename F>
std::expected<F, LoaderError> library_function(const DynamicLibrary& library, const char* name) {
    auto address = library.symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<F>(*address);
}

}  // namespace tavik::mlt
