#pragma once
// One engine for the whole test program: started before the first test,
// shut down after the last, with its profile in a private scratch folder.

#include <filesystem>
#include <future>
#include <string>

namespace tavik::html_engine::testing {

// The program's scratch folder (pages and outputs of the tests).
const std::filesystem::path& scratch();

// Writes a page into the scratch folder; answers its path.
std::filesystem::path write_page(const std::string& name, const std::string& html);

// The file: URL of a path.
std::string url_of(const std::filesystem::path& path);

// Engine calls block and are refused on the main thread: tests run them on
// another thread.
template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

}  // namespace tavik::html_engine::testing
