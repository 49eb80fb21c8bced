#include "tavik-html-engine/composition.hpp"

#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/protocol.hpp"
#include "tavik-html-engine/requests.hpp"

namespace tavik::html_engine {

namespace {

constexpr auto kLoadTimeout = std::chrono::seconds(20);

Json metrics(const Composition::Shared& shared, double scale) {
    return {{"width", shared.width},
            {"height", shared.height + kStripRows},
            {"deviceScaleFactor", scale},
            {"mobile", false}};
}

void close_target(Browser& browser, const Composition::Shared& shared) {
    browser.remove_session(shared.session_id);
    if (!shared.target_id.empty()) browser.client().send("Target.closeTarget", {{"targetId", shared.target_id}}, "");
}

}  // namespace

std::shared_ptr<Browser> running_browser() {
    if (!is_initialized()) return nullptr;
    return current_browser();
}

EngineError closed_error(const State& state) {
    return state.failure ? EngineError::page_failed(*state.failure) : EngineError::closed();
}

bool post(Browser& browser, const Composition::Shared& shared, std::string_view method, Json params,
          CdpClient::Answer answer) {
    return browser.client().send(method, std::move(params), shared.session_id, std::move(answer));
}

Composition::Composition(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), serial_(std::make_unique<std::mutex>()) {}
Composition::Composition(Composition&&) noexcept = default;
Composition& Composition::operator=(Composition&& other) noexcept {
    if (this != &other) {
        Composition dropped(std::move(*this));
        shared_ = std::move(other.shared_);
        serial_ = std::move(other.serial_);
    }
    return *this;
}

Composition::~Composition() {
    if (!shared_) return;
    if (auto browser = running_browser()) close_target(*browser, *shared_);
    mark_closed(*shared_);
}

std::expected<Composition, EngineError> Composition::open(std::string_view url, std::uint32_t width,
                                                           std::uint32_t height) {
    return open_page(url, width, height, nullptr, false, 1.0);
}

std::expected<Composition, EngineError> Composition::open_with(std::string_view url, std::uint32_t width,
                                                                std::uint32_t height, RequestFilter filter) {
    return open_page(url, width, height, std::move(filter), false, 1.0);
}

std::expected<Composition, EngineError> Composition::open_scaled(std::string_view url, std::uint32_t width,
                                                                  std::uint32_t height, RequestFilter filter,
                                                                  double scale) {
    return open_page(url, width, height, std::move(filter), false, scale);
}

std::expected<Composition, EngineError> Composition::open_document(std::string_view url, RequestFilter filter) {
    return open_page(url, kDocumentWidth, kDocumentHeight, std::move(filter), true, 1.0);
}

std::expected<Composition, EngineError> Composition::open_page(std::string_view url, std::uint32_t width,
                                                                std::uint32_t height, RequestFilter filter,
                                                                bool document, double scale) {
    if (on_main_thread()) return std::unexpected(EngineError::main_thread());
    auto browser = running_browser();
    if (!browser) return std::unexpected(EngineError::not_initialized());
    auto shared = std::make_shared<Shared>(width, height, document, scale, std::move(filter));
    CdpClient& client = browser->client();

    auto target = client.call("Target.createTarget", {{"url", "about:blank"}}, "", kLoadTimeout);
    if (!target) return std::unexpected(EngineError::create_browser_failed());
    const auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
    const auto left = [&] { return deadline - std::chrono::steady_clock::now(); };
    shared->target_id = target->value("targetId", std::string());
    auto attached = client.call("Target.attachToTarget", {{"targetId", shared->target_id}, {"flatten", true}}, "",
                                left());
    if (!attached) {
        close_target(*browser, *shared);
        return std::unexpected(EngineError::create_browser_failed());
    }
    shared->session_id = attached->value("sessionId", std::string());
    browser->add_session(shared->session_id, shared, false);

    // The filter is in place before the page asks for anything; frames and
    // workers the page starts wait until they have it too.
    std::vector<std::pair<std::string_view, Json>> setup;
    if (shared->filter) {
        setup.emplace_back("Fetch.enable",
                           Json{{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
    }
    setup.emplace_back("Page.enable", Json::object());
    setup.emplace_back("Runtime.enable", Json::object());
    setup.emplace_back("Emulation.setDeviceMetricsOverride", metrics(*shared, scale));
    setup.emplace_back("Emulation.setDefaultBackgroundColorOverride",
                       Json{{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
    setup.emplace_back("Target.setAutoAttach",
                       Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    for (auto& [method, params] : setup) {
        if (!client.call(method, std::move(params), shared->session_id, left())) {
            close_target(*browser, *shared);
            return std::unexpected(EngineError::create_browser_failed());
        }
    }

    {
        std::lock_guard lock(shared->mutex);
        shared->state.navigating = true;
    }
    auto navigated = client.call("Page.navigate", {{"url", url}}, shared->session_id, left());
    if (!navigated) {
        close_target(*browser, *shared);
        return std::unexpected(EngineError::load_timed_out());
    }
    // A document that cannot be loaded (missing, refused) is not opened on
    // the browser's error page.
    if (const auto error = navigated->find("errorText"); error != navigated->end() && error->is_string() &&
                                                        !error->get<std::string>().empty()) {
        close_target(*browser, *shared);
        return std::unexpected(EngineError::page_failed(error->get<std::string>()));
    }
    {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_until(lock, deadline, [&] { return shared->state.loaded || shared->state.closed; });
        if (!shared->state.loaded || shared->state.closed) {
            lock.unlock();
            close_target(*browser, *shared);
            return std::unexpected(EngineError::load_timed_out());
        }
    }
    return Composition(std::move(shared));
}

double Composition::set_scale(double scale) {
    const double previous = shared_->exchange_scale(scale);
    if (previous != scale) {
        if (auto browser = running_browser()) {
            post(*browser, *shared_, "Emulation.setDeviceMetricsOverride", metrics(*shared_, scale));
        }
    }
    return previous;
}

double Composition::scale() const { return shared_->scale(); }

bool Composition::is_hung() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.hung;
}

bool Composition::is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.closed;
}

std::optional<std::string> Composition::failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.failure;
}

std::uintptr_t Composition::identity() const { return reinterpret_cast<std::uintptr_t>(shared_.get()); }

}  // namespace tavik::html_engine
