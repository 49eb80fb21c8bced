#pragma once
// Binding a subsystem's function to its declared command row
// (ipc/command_rows.hpp). The binder reads every argument in the row's order
// before the function starts, answers the first reading failure (and reads
// nothing after it), calls the function once and answers once in the row's
// form. A synchronous function runs on the thread that delivered the call;
// a function returning runtime::Task<…> runs as the call's task.
//
//   // Row: {"recover_window", sync, {app("app"), str("label")}, null, message}
//   TextResult recover(platform::AppHandle* app, const std::string& label);
//   ipc::bind_command(dispatcher, "recover_window", &recover,
//             ipc::arg::app("app"), ipc::arg::json<std::string>("label"));
//
//   // Row: {"open_project", async, {app("appHandle"), session("state"),
//   //        str("path")}, json, error}
//   runtime::Task<Result<ProjectState>> open_project(
//       platform::AppHandle*, std::shared_ptr<state::ProjectSession>, std::string path);
//   ipc::bind_command(ipc::dispatcher(), "open_project", &open_project, ipc::arg::app("appHandle"),
//             ipc::arg::session("state"), ipc::arg::json<std::string>("path"));
//
// Readers and the kinds they stand for: arg::json<T> (string, boolean, u16,
// u32, u64, f32, f64, UUID string, array of strings or any JSON value by T;
// a record for any other T with a JSON codec), arg::optional<T> (the same,
// optional), arg::app, arg::window, arg::state<T> (managed state of type T),
// arg::session, arg::channel.
//
// What the function returns fixes the answer and failure form, which must be
// the row's: void is `null`; JsonText, nlohmann::json or an optional of it a
// JSON value written unchanged; a number other than bool, a string or an
// optional of either a bare value; anything else compact JSON. A plain T
// never fails; std::expected<T, TavikError> fails with the error object;
// std::expected<T, std::string> with a plain message.
//
// Binding fails, and nothing is registered, when no row has the name, when
// the readers differ from the row's arguments (key, kind, optional, order),
// when the mode, answer or failure form differs, or when the command has a
// body already. The row's record and managed type names are not checked.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/command_rows.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {

namespace arg {

// The row kind of a JSON argument of type T.
template <typename T>
constexpr ArgKind kind_of() {
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::string;
    else if constexpr (std::is_same_v<T, bool>) return ArgKind::boolean;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return ArgKind::u16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::u64;
    else if constexpr (std::is_same_v<T, float>) return ArgKind::f32;
    else if constexpr (std::is_same_v<T, double>) return ArgKind::f64;
    else if constexpr (std::is_same_v<T, utils::Uuid>) return ArgKind::uuid;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgKind::string_array;
    else if constexpr (std::is_same_v<T, nlohmann::json>) return ArgKind::any_json;
    else {
        static_assert(!std::is_arithmetic_v<T>, "no argument kind reads this number type");
        return ArgKind::record;
    }
}

template <typename T>
struct Json {
    using value_type = T;
    ArgSpec spec;
    ArgResult<T> read(const IpcCall& call) const { return json_arg<T>(call, spec.key); }
};

template <typename T>
struct Optional {
    using value_type = std::optional<T>;
    ArgSpec spec;
    ArgResult<std::optional<T>> read(const IpcCall& call) const {
        return optional_json_arg<T>(call, spec.key);
    }
};

struct App {
    using value_type = platform::AppHandle*;
    ArgSpec spec;
    ArgResult<value_type> read(const IpcCall& call) const { return app_arg(call, spec.key); }
};

struct Window {
    using value_type = CallingWindow;
    ArgSpec spec;
    ArgResult<value_type> read(const IpcCall& call) const { return window_arg(call, spec.key); }
};

template <typename T>
struct State {
    using value_type = std::shared_ptr<T>;
    ArgSpec spec;
    ArgResult<value_type> read(const IpcCall& call) const { return state_arg<T>(call, spec.key); }
};

struct Session {
    using value_type = std::shared_ptr<state::ProjectSession>;
    ArgSpec spec;
    ArgResult<value_type> read(const IpcCall& call) const { return session_arg(call, spec.key); }
};

struct ChannelRef {
    using value_type = Channel;
    ArgSpec spec;
    ArgResult<value_type> read(const IpcCall& call) const { return channel_arg(call, spec.key); }
};

template <typename T>
constexpr Json<T> json(std::string_view key) {
    return {{key, kind_of<T>()}};
}
template <typename T>
constexpr Optional<T> optional(std::string_view key) {
    return {{key, kind_of<T>(), true}};
}
constexpr App app(std::string_view key) { return {{key, ArgKind::app}}; }
constexpr Window window(std::string_view key) { return {{key, ArgKind::window}}; }
template <typename T>
constexpr State<T> state(std::string_view key) {
    return {{key, ArgKind::managed}};
}
constexpr Session session(std::string_view key) { return {{key, ArgKind::session}}; }
constexpr ChannelRef channel(std::string_view key) { return {{key, ArgKind::channel}}; }

}  // namespace arg

// Whether a function with these readers and this mode, answer and failure
// form may take the row `name`; the refusal's text otherwise.
Result<void> check_binding(std::string_view name, std::span<const ArgSpec> given,
                           CommandMode mode, AnswerForm answer, FailureForm failure);

namespace bind_detail {

template <typename T>
struct TaskOf : std::false_type {};
template <typename T>
struct TaskOf<runtime::Task<T>> : std::true_type {
    using type = T;
};

template <typename T>
struct OptionalOf : std::false_type {};
template <typename T>
struct OptionalOf<std::optional<T>> : std::true_type {
    using type = T;
};

template <typename R>
struct Outcome {
    using value = R;
    static constexpr FailureForm failure = FailureForm::never;
};
template <typename T, typename E>
struct Outcome<std::expected<T, E>> {
    using value = T;
    static_assert(std::is_same_v<E, TavikError> || std::is_convertible_v<const E&, std::string_view>,
                  "a command fails with TavikError or a plain message");
    static constexpr FailureForm failure =
        std::is_same_v<E, TavikError> ? FailureForm::tavik_error : FailureForm::message;
};

template <typename T>
constexpr bool is_bare_scalar =
    (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, std::string>;

template <typename T>
constexpr AnswerForm answer_form_of() {
    if constexpr (std::is_void_v<T>) {
        return AnswerForm::null;
    } else if constexpr (std::is_same_v<T, JsonText> || std::is_same_v<T, nlohmann::json> ||
                         std::is_same_v<T, std::optional<nlohmann::json>>) {
        return AnswerForm::value;
    } else if constexpr (is_bare_scalar<T>) {
        return AnswerForm::bare;
    } else if constexpr (OptionalOf<T>::value) {
        if constexpr (is_bare_scalar<typename OptionalOf<T>::type>) {
            return AnswerForm::bare;
        } else {
            return AnswerForm::json;
        }
    } else {
        return AnswerForm::json;
    }
}

template <typename R>
Answer outcome_answer(const R& outcome) {
    if constexpr (Outcome<R>::failure == FailureForm::never) {
        return value_answer(outcome);
    } else {
        return to_answer(outcome);
    }
}

template <typename F, typename... Readers>
class Bound {
public:
    using Values = std::tuple<std::optional<typename Readers::value_type>...>;
    using Invoked = std::invoke_result_t<const F&, typename Readers::value_type&&...>;

    Bound(F function, std::tuple<Readers...> readers)
        : function_(std::move(function)), readers_(std::move(readers)) {}

    // Reads in order; the first failure stops the reading.
    std::optional<ArgFailure> read(const IpcCall& call, Values& values) const {
        std::optional<ArgFailure> failure;
        read_each(call, values, failure, std::index_sequence_for<Readers...>{});
        return failure;
    }

    decltype(auto) call(Values& values) const {
        return call_with(values, std::index_sequence_for<Readers...>{});
    }

    Answer run(const IpcCall& call) const {
        Values values;
        if (auto failure = read(call, values)) {
            return message_failure(failure->message);
        }
        if constexpr (std::is_void_v<Invoked>) {
            this->call(values);
            return null_answer();
        } else {
            return outcome_answer(this->call(values));
        }
    }

    // The task holds its own reference to the binding, and the values stay
    // in its frame until the function's task has ended, so a function may
    // take its arguments by reference.
    static runtime::Task<Answer> run_async(std::shared_ptr<const Bound> self, const IpcCall& call) {
        Values values;
        if (auto failure = self->read(call, values)) {
            co_return message_failure(failure->message);
        }
        using Out = typename TaskOf<Invoked>::type;
        if constexpr (std::is_void_v<Out>) {
            co_await self->call(values);
            co_return null_answer();
        } else {
            co_return outcome_answer(co_await self->call(values));
        }
    }

private:
    template <std::size_t... I>
    void read_each(const IpcCall& call, Values& values, std::optional<ArgFailure>& failure,
                   std::index_sequence<I...>) const {
        // && stops at the first reader that fails.
        (void)(... && [&] {
            auto value = std::get<I>(readers_).read(call);
            if (!value) {
                failure = std::move(value.error());
                return false;
            }
            std::get<I>(values).emplace(std::move(*value));
            return true;
        }());
    }

    template <std::size_t... I>
    decltype(auto) call_with(Values& values, std::index_sequence<I...>) const {
        return std::invoke(function_, std::move(*std::get<I>(values))...);
    }

    F function_;
    std::tuple<Readers...> readers_;
};

}  // namespace bind_detail

// Binds `function` to the row `name` in `dispatcher`, reading its arguments
// with `readers` in order (see the top of this file).
template <typename F, typename... Readers>
Result<void> bind_command(CommandDispatcher& dispatcher, std::string_view name, F function,
                  Readers... readers) {
    using BoundT = bind_detail::Bound<F, Readers...>;
    using Invoked = typename BoundT::Invoked;
    constexpr bool is_async = bind_detail::TaskOf<Invoked>::value;
    using Result_ = std::conditional_t<is_async, typename bind_detail::TaskOf<Invoked>::type,
                                       Invoked>;
    using Value = typename bind_detail::Outcome<Result_>::value;
    const std::array<ArgSpec, sizeof...(Readers)> given{readers.spec...};
    if (auto fits = check_binding(name, given, is_async ? CommandMode::async : CommandMode::sync,
                                  bind_detail::answer_form_of<Value>(),
                                  bind_detail::Outcome<Result_>::failure);
        !fits) {
        return fits;
    }
    auto bound = std::make_shared<const BoundT>(std::move(function), std::tuple{readers...});
    if constexpr (is_async) {
        return register_async_handler(
            dispatcher, name, [bound](const IpcCall& call) { return BoundT::run_async(bound, call); });
    } else {
        return dispatcher.register_handler(
            name, [bound](const IpcCall& call) { return bound->run(call); });
    }
}

}  // namespace tavik::ipc
