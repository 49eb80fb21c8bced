#pragma once
// Stand-in functions bound to every command row through the real binders:
// each reads its arguments with the library's own readers, records what it
// saw and answers in its row's form.
//
// Binding them takes an instantiation of the binder for every mode, answer
// form, failure form and argument count, which compiled for two minutes in
// one unit under the sanitizers; each answer form's are compiled in a unit of
// their own (bind_stand_in_<form>.cpp), and the tests only call them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "ipc/command_rows.hpp"
#include "utils/json/value.hpp"

namespace tavik::ipc::stand_ins {

using json = nlohmann::json;

// The managed state the stand-ins read for every managed argument.
struct StandInState {};

// What the stand-ins of one command saw: the keys read, the calls made.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> reads;
    std::vector<json> calls;
    bool fail = false;

    void read(std::string_view key) {
        std::lock_guard lock(mutex);
        reads.emplace_back(key);
    }
    void called(json args) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(args));
    }
    void reset() {
        std::lock_guard lock(mutex);
        reads.clear();
        calls.clear();
        fail = false;
    }
};

// Reads one argument by its row kind through the library's own readers and
// hands it on as JSON, so that one stand-in serves every row.
struct RowArg {
    using value_type = json;
    ArgSpec spec;
    std::shared_ptr<Trace> trace;

    template <typename Reader, typename Show>
    static ArgResult<json> via(const Reader& reader, const IpcCall& call, Show show_value) {
        auto value = reader.read(call);
        if (!value) return std::unexpected(std::move(value.error()));
        return show_value(*value);
    }

    template <typename T>
    ArgResult<json> typed(const IpcCall& call) const {
        auto as_json = [](const T& v) { return *tavik::json::to_value(v); };
        if (spec.optional) {
            return via(arg::optional<T>(spec.key), call, [&](const std::optional<T>& v) {
                return v ? as_json(*v) : json(nullptr);
            });
        }
        return via(arg::json<T>(spec.key), call, as_json);
    }

    ArgResult<json> read(const IpcCall& call) const {
        trace->read(spec.key);
        switch (spec.kind) {
            case ArgKind::string: return typed<std::string>(call);
            case ArgKind::boolean: return typed<bool>(call);
            case ArgKind::u16: return typed<std::uint16_t>(call);
            case ArgKind::u32: return typed<std::uint32_t>(call);
            case ArgKind::u64: return typed<std::uint64_t>(call);
            case ArgKind::f32: return typed<float>(call);
            case ArgKind::f64: return typed<double>(call);
            case ArgKind::uuid: return typed<utils::Uuid>(call);
            case ArgKind::string_array: return typed<std::vector<std::string>>(call);
            case ArgKind::record:  // owners read records with their codecs
            case ArgKind::any_json: return typed<json>(call);
            case ArgKind::channel:
                return via(arg::channel(spec.key), call,
                           [](const Channel& c) { return json("channel " + std::to_string(c.id())); });
            case ArgKind::app:
                return via(arg::app(spec.key), call, [](auto) { return json("app"); });
            case ArgKind::window:
                return via(arg::window(spec.key), call,
                           [](const CallingWindow& w) { return json(w.label); });
            case ArgKind::managed:
                return via(arg::state<StandInState>(spec.key), call,
                           [](const auto&) { return json("managed"); });
            case ArgKind::session:
                return via(arg::session(spec.key), call, [](const auto&) { return json("session"); });
        }
        return std::unexpected(ArgFailure{"unknown kind"});
    }
};

// ---- stand-in functions, one per mode, answer and failure form ----------------

inline constexpr std::string_view kFailureText = "stand-in failed";
template <AnswerForm A>
auto success_value() {
    if constexpr (A == AnswerForm::json) return std::vector<std::string>{"ok"};
    else if constexpr (A == AnswerForm::bare) return std::uint32_t{7};
    else return JsonText{R"({"raw": [1, 2]})"};
}

template <AnswerForm A, FailureForm E>
struct StandInResult {
    using Value = std::conditional_t<A == AnswerForm::null, void,
                                     decltype(success_value<A == AnswerForm::null ? AnswerForm::json : A>())>;
    using type = std::conditional_t<
        E == FailureForm::never, Value,
        std::expected<Value, std::conditional_t<E == FailureForm::tavik_error, TavikError, std::string>>>;
};

template <AnswerForm A, FailureForm E>
typename StandInResult<A, E>::type stand_in_outcome(Trace& trace) {
    using R = typename StandInResult<A, E>::type;
    if constexpr (E != FailureForm::never) {
        if (trace.fail) {
            if constexpr (E == FailureForm::tavik_error) {
                return std::unexpected(TavikError::io(std::string(kFailureText)));
            } else {
                return std::unexpected(std::string(kFailureText));
            }
        }
    }
    if constexpr (A == AnswerForm::null) {
        if constexpr (E != FailureForm::never) return R{};
    } else {
        return success_value<A>();
    }
}

template <CommandMode M, AnswerForm A, FailureForm E>
auto stand_in(std::shared_ptr<Trace> trace) {
    using R = typename StandInResult<A, E>::type;
    if constexpr (M == CommandMode::sync) {
        return [trace](auto... values) -> R {
            trace->called(json::array({json(values)...}));
            return stand_in_outcome<A, E>(*trace);
        };
    } else {
        return [trace](auto... values) -> runtime::Task<R> {
            trace->called(json::array({json(values)...}));
            co_return stand_in_outcome<A, E>(*trace);
        };
    }
}

template <typename F, std::size_t... I>
Result<void> bind_row_args(CommandDispatcher& d, const CommandRow& row,
                           const std::shared_ptr<Trace>& trace, F f, std::index_sequence<I...>) {
    return bind_command(d, row.name, std::move(f), RowArg{row.args()[I], trace}...);
}

template <CommandMode M, AnswerForm A, FailureForm E>
Result<void> bind_with_forms(CommandDispatcher& d, const CommandRow& row,
                             const std::shared_ptr<Trace>& trace) {
    auto f = stand_in<M, A, E>(trace);
    auto go = [&]<std::size_t N>() {
        return bind_row_args(d, row, trace, f, std::make_index_sequence<N>{});
    };
    switch (row.arg_count) {
        case 0: return go.template operator()<0>();
        case 1: return go.template operator()<1>();
        case 2: return go.template operator()<2>();
        case 3: return go.template operator()<3>();
        case 4: return go.template operator()<4>();
        case 5: return go.template operator()<5>();
        case 6: return go.template operator()<6>();
        case 7: return go.template operator()<7>();
        case 8: return go.template operator()<8>();
        case 9: return go.template operator()<9>();
        case 10: return go.template operator()<10>();
        case 11: return go.template operator()<11>();
    }
    static_assert(CommandRow::kMaxArgs == 11, "bind every argument count a row may have");
    return std::unexpected(TavikError::internal("too many arguments"));
}

template <CommandMode M, AnswerForm A>
Result<void> bind_failure(CommandDispatcher& d, const CommandRow& row,
                          const std::shared_ptr<Trace>& trace) {
    switch (row.failure) {
        case FailureForm::tavik_error: return bind_with_forms<M, A, FailureForm::tavik_error>(d, row, trace);
        case FailureForm::message: return bind_with_forms<M, A, FailureForm::message>(d, row, trace);
        case FailureForm::never: return bind_with_forms<M, A, FailureForm::never>(d, row, trace);
    }
    return std::unexpected(TavikError::internal("unknown failure form"));
}

// Binds the stand-in of one row of the given answer form, in either mode.
template <AnswerForm A>
Result<void> bind_modes(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace) {
    return row.mode == CommandMode::sync ? bind_failure<CommandMode::sync, A>(d, row, trace)
                                         : bind_failure<CommandMode::async, A>(d, row, trace);
}

Result<void> bind_json_answer(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace);
Result<void> bind_null_answer(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace);
Result<void> bind_bare_answer(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace);
Result<void> bind_value_answer(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace);

inline Result<void> bind_stand_in(CommandDispatcher& d, const CommandRow& row, const std::shared_ptr<Trace>& trace) {
    switch (row.answer) {
        case AnswerForm::json: return bind_json_answer(d, row, trace);
        case AnswerForm::null: return bind_null_answer(d, row, trace);
        case AnswerForm::bare: return bind_bare_answer(d, row, trace);
        case AnswerForm::value: return bind_value_answer(d, row, trace);
    }
    return std::unexpected(TavikError::internal("unknown answer form"));
}

}  // namespace tavik::ipc::stand_ins
