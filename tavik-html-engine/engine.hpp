#pragma once
// Start-up and shut-down of the offscreen HTML engine: one headless
// Chromium for the whole process, driven over its DevTools protocol on an
// inherited socket pair (--remote-debugging-pipe), never a port.
//
//   auto started = html_engine::initialize({.root_cache_path = launch_dir});
//   ...
//   html_engine::shutdown();

#include <expected>
#include <filesystem>
#include <functional>

#include "tavik-html-engine/error.hpp"

namespace tavik::html_engine {

struct EngineConfig {
    // The browser program.
    std::filesystem::path browser_program = "/usr/bin/chromium-headless-shell";
    // The per-launch folder the browser keeps its profile and caches in
    // (its --user-data-dir). Created 0700 when missing.
    std::filesystem::path root_cache_path;
};

// Starts the browser once; success at once when it already runs.
// InitializeFailed(-1) when the program cannot be started, (-2) when the
// profile folder cannot be made, (-3) when the browser never answers.
std::expected<void, EngineError> initialize(const EngineConfig& config);

// Closes the browser (politely, then SIGKILL after 3 s) and ends the reader
// thread; every open composition is closed from then on. Only the first
// call after an initialize does anything.
void shutdown();

// Whether initialize succeeded and shutdown has not run since.
bool is_initialized();

// Runs `handler` whenever the running browser goes away by itself (it
// crashed or was killed): every open composition is closed by then, and the
// engine stays initialized, answering nothing, until shutdown and a new
// initialize start another browser. The handler runs on the engine's
// reader thread and must not call the engine; none removes it.
void set_browser_lost_handler(std::function<void()> handler);

// The process id of the program started as the browser (a wrapper
// script's when the program is one, with Chromium below it); 0 when none
// runs.
int browser_pid();

// Whether the calling thread is the process's main thread (where no engine
// call may block).
bool on_main_thread();

}  // namespace tavik::html_engine
