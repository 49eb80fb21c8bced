#include "support/fake_shell.hpp"

#include <algorithm>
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

}  // namespace

FakeShell& FakeShell::make(std::vector<std::string> labels) {
    std::unique_ptr<FakeShell> shell(new FakeShell());
    for (std::string& label : labels) {
        shell->windows_.emplace_back(std::move(label), false);
    }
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
    for (auto& [name, shown] : windows_) {
        if (name == label) shown = visible;
    }
}

void FakeShell::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.first == label; });
}

void FakeShell::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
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
    for (const auto& window : windows_) labels.push_back(window.first);
    return labels;
}

bool FakeShell::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(windows_, [&](const auto& w) { return w.first == label; });
}

std::optional<bool> FakeShell::is_window_visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [name, shown] : windows_) {
        if (name == label) return shown;
    }
    return std::nullopt;
}

platform::WindowResult FakeShell::record_window_call(std::string_view what, std::string_view label,
                                                     std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    auto window = std::ranges::find_if(windows_, [&](const auto& w) { return w.first == label; });
    if (window == windows_.end()) {
        return std::unexpected(std::string(label) + " window not found");
    }
    if (visible) window->second = *visible;
    calls_.push_back(std::string(what) + " " + std::string(label));
    return {};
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

platform::WindowResult FakeShell::update_menu_project_state(bool has_project) {
    record(std::string("menu project ") + (has_project ? "true" : "false"));
    return {};
}

void FakeShell::request_exit(std::optional<std::int32_t> code) {
    record(code ? "exit " + std::to_string(*code) : "exit none");
}
void FakeShell::cleanup_before_exit() { record("cleanup"); }
void FakeShell::end_process(int status) { record("end " + std::to_string(status)); }
void FakeShell::relaunch() { record("relaunch"); }

}  // namespace tavik::test
