#pragma once
// Cancellation scopes: a render runs with a scope record installed in the
// changed MLT build (when the library offers one), which polls it and
// abandons the frame when the caller gave up or foreground work arrived.
// Without that build, the checks before and after the render still apply.

#include <atomic>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::mlt::api::cancellation {

// The state one scope shares with MLT's polling, on the caller's stack.
struct ScopeContext {
    const std::atomic<bool>* token = nullptr;
    std::atomic<bool> preempted{false};
    bool yield_to_foreground = false;
    RenderGates* gates = nullptr;
};

// The record handed to the changed MLT build, laid out for C.
struct Token {
    std::uint32_t version;
    std::uint32_t size;
    void* context;
    bool (*poll)(void* context);
};
static_assert(sizeof(Token) == 24, "the scope record is 24 bytes");

// True asks MLT to stop the render at once: the caller's token is set, or a
// background scope sees foreground work pending (and notes that it gave way).
// MLT may call it on any of its threads.
bool poll(void* context);

// Runs `f` (returning std::expected<T, MltError>) inside a scope. A cancelled
// or preempted render becomes RenderAborted; a result produced after the
// caller cancelled is handed to `discard` (which closes the frame) and never
// returned.
template <typename F, typename Discard>
std::invoke_result_t<F> with_scope(CancelSwapFn cancel_swap, const std::atomic<bool>* token,
                                   bool yield_to_foreground, F&& f, Discard&& discard,
                                   RenderGates& gates = RenderGates::process()) {
    using Result = std::invoke_result_t<F>;
    if (token != nullptr && token->load(std::memory_order_acquire)) {
        return Result(std::unexpect, MltError::render_aborted());
    }
    ScopeContext context;
    context.token = token;
    context.yield_to_foreground = yield_to_foreground;
    context.gates = &gates;
    if (yield_to_foreground && gates.foreground_render_pending()) {
        context.preempted.store(true, std::memory_order_release);
        return Result(std::unexpect, MltError::render_aborted());
    }
    Token record{1, sizeof(Token), &context, &poll};
    const bool has_scope = token != nullptr || yield_to_foreground;

    // Re-installs what the scope replaced, also when `f` throws.
    struct Restore {
        CancelSwapFn swap;
        const void* previous;
        ~Restore() {
            if (swap != nullptr) swap(previous);
        }
    };
    const void* previous = cancel_swap != nullptr ? cancel_swap(has_scope ? &record : nullptr) : nullptr;
    Restore restore{cancel_swap, previous};

    Result result = std::forward<F>(f)();
    if (token != nullptr && token->load(std::memory_order_acquire)) {
        if (result) std::forward<Discard>(discard)(std::move(*result));
        return Result(std::unexpect, MltError::render_aborted());
    }
    if (!result && context.preempted.load(std::memory_order_acquire)) {
        return Result(std::unexpect, MltError::render_aborted());
    }
    return result;
}

}  // namespace tavik::mlt::api::cancellation
