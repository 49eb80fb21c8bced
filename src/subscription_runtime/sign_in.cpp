#include "subscription_runtime/sign_in.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "server/oauth_listener.hpp"
#include "server/subscription_runtime.hpp"
#include "subscription_runtime/auth_listener.hpp"
#include "subscription_runtime/cancel_flag.hpp"
#include "utils/log.hpp"

namespace tavik::subscription_runtime::sign_in {

namespace {

namespace login_page = server::login_result_page;

constexpr auto kAccountCheckPeriod = std::chrono::milliseconds(250);

// One sign-in at a time in the process.
std::atomic<bool> g_sign_in_gate{false};

struct SignInPermit {
    bool held = false;
    explicit SignInPermit(bool taken) : held(taken) {}
    static SignInPermit try_take() {
        bool expected = false;
        return SignInPermit{g_sign_in_gate.compare_exchange_strong(expected, true)};
    }
    SignInPermit(const SignInPermit&) = delete;
    SignInPermit(SignInPermit&& other) noexcept : held(std::exchange(other.held, false)) {}
    ~SignInPermit() {
        if (held) g_sign_in_gate.store(false);
    }
};

struct PendingRecord {
    std::string owner_key;
    CancelSender cancel;
    std::uint64_t intent_epoch = 0;
};

std::mutex g_pending_mutex;
std::optional<PendingRecord> g_pending;  // guarded by g_pending_mutex

// Takes the record out again, stopping a wait that still runs.
struct Registration {
    bool active = false;
    Registration() = default;
    Registration(const Registration&) = delete;
    Registration(Registration&& other) noexcept : active(std::exchange(other.active, false)) {}
    ~Registration() {
        if (!active) return;
        std::lock_guard lock(g_pending_mutex);
        if (g_pending) g_pending->cancel.raise();
        g_pending.reset();
    }
};

std::unexpected<SubscriptionError> sign_in_failure(SubscriptionError error) {
    return std::unexpected(std::move(error));
}

SubscriptionError account_moved_on() { return SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::AccountChanged)); }

struct PendingSignIn {
    BrowserSignIn sign_in;
    std::optional<std::string> account_key;
    std::uint64_t intent_epoch = 0;
};

runtime::Task<SubscriptionResult<PendingSignIn>> begin_sign_in(const NativeSubscription& native,
                                                               std::optional<std::string> account_key,
                                                               std::uint64_t intent_epoch) {
    auto current = co_await native.ensure_current();
    if (!current) co_return sign_in_failure(std::move(current.error()));
    auto whole = co_await server::subscription_runtime::subscription_configuration(*native.client(), native.bearer());
    if (!whole) co_return sign_in_failure(SubscriptionError::from(whole.error()));
    auto configuration = catalog::ServerConfiguration::from(*whole);
    if (!configuration) co_return sign_in_failure(SubscriptionError::from(configuration.error()));
    auto snapshot = co_await native.runtime().snapshot();
    if (!snapshot) co_return sign_in_failure(SubscriptionError::from(snapshot.error()));

    std::expected<ClientConfiguration, catalog::CatalogError> client =
        std::unexpected(catalog::CatalogError::NotConfigured);
    if (!account_key) {
        client = configuration->codex_client();
        if (!client) client = configuration->client();
    } else {
        const ConnectionSummary* stored = nullptr;
        for (const auto& account : snapshot->accounts) {
            if (account.key == *account_key) stored = &account;
        }
        if (stored != nullptr) {
            auto admitted = configuration->admit_account(*stored);
            if (!admitted) co_return sign_in_failure(SubscriptionError::from(admitted.error()));
            client = stored->identity.codex_account ? configuration->codex_client() : configuration->client();
        } else if (snapshot->external.contains(*account_key)) {
            client = configuration->codex_client();
        } else {
            co_return sign_in_failure(account_moved_on());
        }
    }
    if (!client) co_return sign_in_failure(SubscriptionError::from(client.error()));

    auto advanced = co_await native.runtime().advance_intent(intent_epoch);
    if (!advanced) co_return sign_in_failure(SubscriptionError::from(advanced.error()));
    auto binding = BrowserSignIn::bind(std::move(*client), advanced->host_id);
    auto bound = co_await std::move(binding);
    if (!bound) co_return sign_in_failure(SubscriptionError::from(bound.error()));
    auto again = co_await native.ensure_current();
    if (!again) co_return sign_in_failure(std::move(again.error()));
    co_return PendingSignIn{std::move(*bound), std::move(account_key), advanced->intent_epoch};
}

runtime::Task<SubscriptionResult<void>> open_browser(const NativeSubscription& native, const PendingSignIn& pending) {
    auto current = co_await native.ensure_current();
    if (!current) co_return sign_in_failure(std::move(current.error()));
    auto snapshot = co_await native.runtime().snapshot();
    if (!snapshot) co_return sign_in_failure(SubscriptionError::from(snapshot.error()));
    if (snapshot->intent_epoch != pending.intent_epoch) co_return sign_in_failure(account_moved_on());
    auto url = pending.sign_in.pending().authorization_url(native.endpoints());
    if (!url) co_return sign_in_failure(SubscriptionError::from(ListenerError::from(AuthorizationError::NotConfigured)));
    auto opened = server::oauth::open_in_browser(url->href());
    if (!opened) co_return sign_in_failure(SubscriptionError::from(opened.error()));
    co_return SubscriptionResult<void>{};
}

// Watches the registration's cancel signal and the product-server account
// while the listener waits, and stops the wait through `stop` when either
// says so. Ends once `done` is set.
struct WaitWatch {
    std::atomic<bool> done{false};
    std::atomic<bool> account_changed{false};
};

runtime::Task<void> watch_sign_in(NativeSubscription native, CancelReceiver registration, CancelSender stop,
                                  std::shared_ptr<WaitWatch> watch) {
    while (!watch->done.load()) {
        if (registration.cancelled()) {
            stop.raise();
            co_return;
        }
        auto current = co_await native.ensure_current();
        if (!current) {
            watch->account_changed.store(true);
            stop.raise();
            co_return;
        }
        auto pause = runtime::sleep_for(kAccountCheckPeriod);
        co_await std::move(pause);
    }
}

login_page::Outcome outcome_of_failure(const SubscriptionError& error) {
    const bool moved_on = error.text == server::ServerError::auth_session_changed().to_string() ||
                          error.text == RuntimeError::of(RuntimeError::Kind::AccountChanged).message();
    return moved_on ? login_page::Outcome::Cancelled : login_page::Outcome::Failed;
}

runtime::Task<SubscriptionResult<AccountsView>> complete_login(const NativeSubscription& native, PendingSignIn& pending,
                                                               CodeGrant grant) {
    auto current = co_await native.ensure_current();
    if (!current) co_return sign_in_failure(std::move(current.error()));
    auto now = listener_now();
    if (!now) co_return sign_in_failure(SubscriptionError::from(now.error()));
    auto connecting = native.runtime().connect(std::move(grant), pending.account_key, pending.intent_epoch, *now);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return sign_in_failure(SubscriptionError::from(connected.error()));
    auto again = co_await native.ensure_current();
    if (!again) {
        // The login belongs to an account that is no longer signed in here.
        // A new entry goes again; one that was stored before this sign-in is
        // only signed out, so the account it held is not lost with it.
        if (connected->active) {
            const bool was_new = !pending.account_key.has_value();
            auto undoing = native.runtime().clear_account(*connected->active, connected->intent_epoch, was_new);
            auto undone = co_await std::move(undoing);
            if (!undone) {
                log::warn("subscription_runtime",
                          "a sign-in that arrived after the account changed could not be taken back: " +
                              undone.error().message());
            }
        }
        co_return sign_in_failure(std::move(again.error()));
    }
    co_return AccountsView::from(std::move(*connected));
}

runtime::Task<SubscriptionResult<AccountsView>> finish(const NativeSubscription& native, PendingSignIn pending,
                                                       CancelReceiver registration) {
    auto [stop, stopped] = cancel_channel();
    auto watch = std::make_shared<WaitWatch>();
    runtime::spawn(watch_sign_in(native, std::move(registration), stop, watch));
    ProviderEndpoints endpoints = native.endpoints();
    auto waiting = BrowserSignIn::wait(std::move(pending.sign_in), std::move(stopped), std::move(endpoints));
    auto callback = co_await std::move(waiting);
    watch->done.store(true);
    if (watch->account_changed.load()) {
        co_return sign_in_failure(SubscriptionError::from(server::ServerError::auth_session_changed()));
    }
    if (!callback) co_return sign_in_failure(SubscriptionError::from(callback.error()));

    login_page::Completion completion = std::move(callback->completion);
    auto completing = complete_login(native, pending, std::move(callback->grant));
    auto result = co_await std::move(completing);
    completion.finish(result ? login_page::Outcome::Success : outcome_of_failure(result.error()));
    co_return result;
}

}  // namespace

runtime::Task<SubscriptionResult<AccountsView>> login_with_locale(NativeSubscription native,
                                                                  std::optional<std::string> account_key,
                                                                  std::string locale, std::uint64_t intent_epoch) {
    SignInPermit permit = SignInPermit::try_take();
    if (!permit.held) co_return sign_in_failure(SubscriptionError::sign_in_in_progress());
    // Registered before the first round trip: the page offers Cancel at once,
    // and a cancel must reach a sign-in that has not opened its browser yet.
    auto [sender, receiver] = cancel_channel();
    Registration registration;
    {
        std::lock_guard lock(g_pending_mutex);
        g_pending.reset();
        g_pending.emplace(PendingRecord{native.owner_key(), std::move(sender), intent_epoch});
        registration.active = true;
    }
    auto beginning = begin_sign_in(native, std::move(account_key), intent_epoch);
    auto begun = co_await std::move(beginning);
    if (!begun) co_return sign_in_failure(std::move(begun.error()));
    PendingSignIn pending = std::move(*begun);
    pending.sign_in = std::move(pending.sign_in).with_locale(std::move(locale));
    {
        std::lock_guard lock(g_pending_mutex);
        if (g_pending) g_pending->intent_epoch = pending.intent_epoch;
    }
    if (receiver.cancelled()) co_return sign_in_failure(account_moved_on());
    auto opened = co_await open_browser(native, pending);
    if (!opened) co_return sign_in_failure(std::move(opened.error()));
    auto finishing = finish(native, std::move(pending), std::move(receiver));
    auto result = co_await std::move(finishing);
    co_return result;
}

runtime::Task<SubscriptionResult<void>> cancel(const NativeSubscription& native) {
    std::optional<CancelSender> signal;
    std::uint64_t intent_epoch = 0;
    {
        std::lock_guard lock(g_pending_mutex);
        if (g_pending && g_pending->owner_key == native.owner_key()) {
            signal.emplace(g_pending->cancel);
            intent_epoch = g_pending->intent_epoch;
        }
    }
    if (!signal) co_return SubscriptionResult<void>{};
    // The browser wait ends whatever follows: a cancel that fails to move
    // the intent on must not leave the sign-in holding its one permit.
    auto current = co_await native.ensure_current();
    if (!current) {
        signal->raise();
        co_return sign_in_failure(std::move(current.error()));
    }
    auto advanced = co_await native.runtime().advance_intent(intent_epoch);
    signal->raise();
    if (!advanced) co_return sign_in_failure(SubscriptionError::from(advanced.error()));
    co_return SubscriptionResult<void>{};
}

}  // namespace tavik::subscription_runtime::sign_in
