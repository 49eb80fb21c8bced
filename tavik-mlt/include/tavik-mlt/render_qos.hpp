#pragma once
// Raises a thread that renders for the user to a higher scheduling priority
// while it renders, and gives the previous priority back afterwards. On
// Linux the priority is the thread's nice value; an unprivileged process may
// not raise it, and the guard then stays inactive.

#include <optional>

namespace tavik::mlt {

class RenderQosGuard {
public:
    // The nice value of the user-interactive class.
    static constexpr int kInteractiveNice = -10;

    // An inactive guard for `active` false, else the thread raised (when the
    // system allows it).
    static RenderQosGuard enter_foreground(bool active);

    RenderQosGuard(RenderQosGuard&& other) noexcept;
    RenderQosGuard& operator=(RenderQosGuard&& other) noexcept;
    RenderQosGuard(const RenderQosGuard&) = delete;
    RenderQosGuard& operator=(const RenderQosGuard&) = delete;
    ~RenderQosGuard();

    bool is_active() const { return previous_nice_.has_value(); }
    // Gives the thread its previous priority back; at most once.
    void release();

private:
    RenderQosGuard() = default;
    std::optional<int> previous_nice_;
    int thread_id_ = 0;
};

}  // namespace tavik::mlt
