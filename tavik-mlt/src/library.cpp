#include "tavik-mlt/library.hpp"

#include <dlfcn.h>

#include <utility>

namespace tavik::mlt {

namespace {

// dlerror() is per thread and cleared by reading; an empty answer still has
// to say something in the messages it is embedded in.
LoaderError last_loader_error() {
    const char* text = dlerror();
    return LoaderError{text != nullptr ? text : "unknown dynamic loader error"};
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::expected<DynamicLibrary, LoaderError> DynamicLibrary::open(const std::filesystem::path& path) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(last_loader_error());
    DynamicLibrary library;
    library.handle_ = handle;
    library.path_ = path;
    return library;
}

std::expected<void*, LoaderError> DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return std::unexpected(LoaderError{"library is not open"});
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) return std::unexpected(last_loader_error());
    return address;
}

}  // namespace tavik::mlt
