#include "support/fake_shell.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavik::test {

namespace {

std::mutex& shells_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::unique_ptr<FakeShell>>& shells() {
    static auto* kept = new std::vector<std::unique_ptr<FakeShell>>();
    return *kept;
}

std::string not_found(std::string_view label) { return std::string(label) + " window not found"; }

bool contains(const platform::Display& display, platform::Point point) {
    return point.x >= display.position.x && point.y >= display.position.y &&
           std::int64_t{point.x} < std::int64_t{display.position.x} + display.size.width &&
           std::int64_t{point.y} < std::int64_t{display.position.y} + display.size.height;
}

}  // namespace

std::unique_ptr<FakeShell> FakeShell::make_owned(std::vector<std::string> labels) {
    std::unique_ptr<FakeShell> shell(new FakeShell());
    for (std::string& label : labels) {
        FakeWindow window;
        window.label = std::move(label);
        shell->windows_.push_back(std::move(window));
    }
    return shell;
}

FakeShell& FakeShell::make(std::vector<std::string> labels) {
    std::unique_ptr<FakeShell> shell = make_owned(std::move(labels));
    std::lock_guard lock(shells_mutex());
    shells().push_back(std::move(shell));
    return *shells().back();
}

std::vector<std::string> FakeShell::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<EmittedEvent> FakeShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeShell::set_visible(const std::string& label, bool visible) {
    std::lock_guard lock(mutex_);
    if (FakeWindow* window = find_locked(label)) window->visible = visible;
}

void FakeShell::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.label == label; });
}

std::optional<FakeWindow> FakeShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* window = find_locked(label);
    return window ? std::optional<FakeWindow>(*window) : std::nullopt;
}

void FakeShell::update_window(const std::string& label, const std::function<void(FakeWindow&)>& change) {
    std::lock_guard lock(mutex_);
    if (FakeWindow* window = find_locked(label)) change(*window);
}

void FakeShell::set_displays(std::vector<platform::Display> displays, std::optional<std::size_t> primary) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
    primary_ = primary;
}

void FakeShell::fail_next(std::string operation, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[std::move(operation)] = std::move(error);
}

void FakeShell::load_page(const std::string& label, bool finished) {
    platform::PageLoadHook hook;
    {
        std::lock_guard lock(mutex_);
        if (const FakeWindow* window = find_locked(label)) hook = window->on_page_load;
    }
    if (hook) hook(finished);
}

std::size_t FakeShell::window_state_saves() const {
    std::lock_guard lock(mutex_);
    return state_saves_;
}

FakeWindow* FakeShell::find_locked(std::string_view label) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.label == label; });
    return it == windows_.end() ? nullptr : &*it;
}

const FakeWindow* FakeShell::find_locked(std::string_view label) const {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.label == label; });
    return it == windows_.end() ? nullptr : &*it;
}

std::optional<std::string> FakeShell::take_failure_locked(std::string_view operation) const {
    const auto it = failures_.find(std::string(operation));
    if (it == failures_.end()) return std::nullopt;
    std::string error = std::move(it->second);
    failures_.erase(it);
    return error;
}

void FakeShell::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

platform::WindowResult FakeShell::change(std::string_view operation, std::string_view label, std::string call,
                                         const std::function<void(FakeWindow&)>& apply) {
    std::lock_guard lock(mutex_);
    FakeWindow* window = find_locked(label);
    if (window == nullptr) return std::unexpected(not_found(label));
    if (auto failure = take_failure_locked(operation)) return std::unexpected(*failure);
    apply(*window);
    calls_.push_back(std::move(call));
    return {};
}

template <typename T>
platform::WindowQuery<T> FakeShell::read(std::string_view operation, std::string_view label,
                                         const std::function<T(const FakeWindow&)>& get) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* window = find_locked(label);
    if (window == nullptr) return std::unexpected(not_found(label));
    if (auto failure = take_failure_locked(operation)) return std::unexpected(*failure);
    return get(*window);
}

bool FakeShell::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::json& payload) {
    if (!has_window(label)) return false;
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
    return true;
}

void FakeShell::emit_all(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({"*", std::string(event), payload});
}

std::vector<std::string> FakeShell::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window.label);
    return labels;
}

bool FakeShell::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return find_locked(label) != nullptr;
}

std::optional<bool> FakeShell::is_window_visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* window = find_locked(label);
    return window ? std::optional<bool>(window->visible) : std::nullopt;
}

platform::WindowResult FakeShell::record_window_call(std::string_view what, std::string_view label,
                                                     std::optional<bool> visible) {
    return change(what, label, std::string(what) + " " + std::string(label), [&](FakeWindow& window) {
        if (visible) window.visible = *visible;
    });
}

platform::WindowResult FakeShell::show_window(std::string_view label) {
    return record_window_call("show", label, true);
}
platform::WindowResult FakeShell::hide_window(std::string_view label) {
    return record_window_call("hide", label, false);
}
platform::WindowResult FakeShell::focus_window(std::string_view label) {
    return record_window_call("focus", label, std::nullopt);
}
platform::WindowResult FakeShell::set_window_title(std::string_view label, std::string_view title) {
    return record_window_call("title " + std::string(title) + " in", label, std::nullopt);
}
platform::WindowResult FakeShell::reload_window(std::string_view label) {
    return record_window_call("reload", label, std::nullopt);
}

platform::WindowResult FakeShell::create_window(const app_handlers::WindowConfig& config, const std::string& label,
                                                platform::PageLoadHook on_page_load) {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure_locked("create")) return std::unexpected(*failure);
    if (find_locked(label) != nullptr) return std::unexpected("a window labelled " + label + " already exists");
    FakeWindow window;
    window.label = label;
    window.visible = config.visible;
    window.devtools_off = config.devtools == false;
    window.on_page_load = std::move(on_page_load);
    windows_.push_back(std::move(window));
    calls_.push_back("create " + label);
    return {};
}

platform::WindowResult FakeShell::destroy_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (find_locked(label) == nullptr) return std::unexpected(not_found(label));
    std::erase_if(windows_, [&](const auto& w) { return w.label == label; });
    calls_.push_back("destroy " + std::string(label));
    return {};
}

platform::WindowQuery<double> FakeShell::scale_factor(std::string_view label) const {
    return read<double>("scale", label, [](const FakeWindow& w) { return w.scale; });
}

platform::WindowQuery<platform::Point> FakeShell::outer_position(std::string_view label) const {
    return read<platform::Point>("position", label, [](const FakeWindow& w) { return w.position; });
}

platform::WindowQuery<platform::Extent> FakeShell::inner_size(std::string_view label) const {
    return read<platform::Extent>("inner", label, [](const FakeWindow& w) { return w.inner; });
}

platform::WindowQuery<platform::Extent> FakeShell::outer_size(std::string_view label) const {
    return read<platform::Extent>("outer", label, [](const FakeWindow& w) {
        return platform::Extent{w.inner.width + w.decoration.width, w.inner.height + w.decoration.height};
    });
}

platform::WindowQuery<platform::WindowFlags> FakeShell::window_flags(std::string_view label) const {
    return read<platform::WindowFlags>("flags", label, [](const FakeWindow& w) {
        return platform::WindowFlags{w.visible, w.minimized, w.maximized, w.fullscreen};
    });
}

platform::WindowResult FakeShell::set_maximized(std::string_view label, bool maximized) {
    return change("maximize", label, std::string(maximized ? "maximize " : "unmaximize ") + std::string(label),
                  [&](FakeWindow& w) { w.maximized = maximized; });
}

platform::WindowResult FakeShell::set_fullscreen(std::string_view label, bool fullscreen) {
    return change("fullscreen", label,
                  std::string(fullscreen ? "fullscreen " : "unfullscreen ") + std::string(label),
                  [&](FakeWindow& w) { w.fullscreen = fullscreen; });
}

platform::WindowResult FakeShell::set_minimized(std::string_view label, bool minimized) {
    return change("minimize", label, std::string(minimized ? "minimize " : "unminimize ") + std::string(label),
                  [&](FakeWindow& w) { w.minimized = minimized; });
}

platform::WindowResult FakeShell::set_outer_position(std::string_view label, platform::Point position) {
    return change("move", label,
                  "move " + std::string(label) + " " + std::to_string(position.x) + " " + std::to_string(position.y),
                  [&](FakeWindow& w) { w.position = position; });
}

platform::WindowResult FakeShell::set_inner_size(std::string_view label, platform::Extent size) {
    return change("size", label,
                  "size " + std::string(label) + " " + std::to_string(size.width) + " " + std::to_string(size.height),
                  [&](FakeWindow& w) { w.inner = size; });
}

platform::WindowQuery<std::vector<platform::Display>> FakeShell::displays() const {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure_locked("displays")) return std::unexpected(*failure);
    return displays_;
}

platform::WindowQuery<std::optional<platform::Display>> FakeShell::current_display(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* window = find_locked(label);
    if (window == nullptr) return std::unexpected(not_found(label));
    if (auto failure = take_failure_locked("current display")) return std::unexpected(*failure);
    for (const platform::Display& display : displays_) {
        if (contains(display, window->position)) return std::optional<platform::Display>(display);
    }
    return std::optional<platform::Display>();
}

platform::WindowQuery<std::optional<platform::Display>> FakeShell::primary_display() const {
    std::lock_guard lock(mutex_);
    if (!primary_ || *primary_ >= displays_.size()) return std::optional<platform::Display>();
    return std::optional<platform::Display>(displays_[*primary_]);
}

platform::WindowResult FakeShell::save_window_states() {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure_locked("save states")) return std::unexpected(*failure);
    ++state_saves_;
    return {};
}

void FakeShell::request_exit(std::optional<std::int32_t> code) {
    record(code ? "exit " + std::to_string(*code) : "exit none");
}
void FakeShell::cleanup_before_exit() { record("cleanup"); }
void FakeShell::end_process(int status) { record("end " + std::to_string(status)); }
void FakeShell::relaunch() { record("relaunch"); }

}  // namespace tavik::test
