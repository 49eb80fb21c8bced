#pragma once
// The offscreen HTML engine host: Debian's headless Chromium driven over its
// DevTools protocol on an inherited socket (--remote-debugging-pipe), never
// a port. One browser process per page, in a fresh private profile folder,
// ended when the page is dropped.
//
// Page work blocks until the engine answers, so it is refused on the main
// thread; callers run it on the blocking pool.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tavik::html_engine {

struct EngineError {
    std::string message;
    const std::string& to_string() const { return message; }
};

// The file:// URL of a path: the canonical path when it exists, else the
// path as given; bytes that are not UTF-8 are replaced, the rest escaped.
std::string file_url(const std::filesystem::path& path);

// The browser program: /usr/bin/chromium-headless-shell, else
// /usr/bin/chromium. Replaceable for the whole process (tests point it at a
// program that is not there).
std::filesystem::path browser_program();
void set_browser_program(std::filesystem::path program);

// One offscreen page at a fixed size and scale 1.
class Composition {
public:
    static std::expected<Composition, EngineError> open(const std::string& url, int width,
                                                         int height);
    Composition(Composition&&) noexcept;
    Composition& operator=(Composition&&) noexcept;
    ~Composition();

    // Evaluates `script` in the page, awaiting a promise, and answers the
    // value as JSON text; fails when it throws, rejects or takes longer than
    // `timeout`.
    std::expected<std::string, EngineError> evaluate(std::string_view script,
                                                     std::chrono::milliseconds timeout);

    struct Browser;

private:
    explicit Composition(std::unique_ptr<Browser> browser);
    std::unique_ptr<Browser> browser_;
};

// Whether the calling thread is the process's main thread.
bool on_main_thread();

}  // namespace tavik::html_engine
