// The program overlay's source operations of a host.
#include <system_error>
#include <thread>

#include "graphics/graphic_edit_written_hook.hpp"
#include "html_engine/compositions.hpp"
#include "html_engine/host_support.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(2);

void forget(HtmlCompositions& host, const fs::path& path) {
    html_page_open::bump_resource_epoch(host.opens, path);
    PagePtr dropped;
    {
        std::lock_guard lock(host.pages.mutex);
        dropped = host.pages.table.remove(path);
    }
    // A last reference closes the page's composition: never under the lock.
    dropped.reset();
}

}  // namespace

std::shared_ptr<const preview::OverlayFrame> HtmlCompositions::frame_at(const std::string& path,
                                                                        const std::optional<std::string>& state,
                                                                        double time) {
    auto found = page(path);
    if (!found) return nullptr;
    return frame(**found, shared_state(state), time);
}

void HtmlCompositions::prepare(const std::vector<std::string>& paths) {
    std::vector<fs::path> kept;
    {
        std::lock_guard lock(pages.mutex);
        const std::size_t count = std::min(paths.size(), prepare_limit_);
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path path = paths[i];
            // An open page of this version stays longer instead of opening again.
            if (pages.table.find(path, html_composition::document_stamp(path))) continue;
            if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(path);
        }
    }
    if (!strong()) return;
    std::unique_lock lock(queue_mutex);
    queue.opens = std::move(kept);
    start_preparation(*this, lock);
}

void HtmlCompositions::warm_entries(const std::vector<html_engine::GraphicsPlacement>& placements,
                                    std::optional<double> step) {
    if (!strong()) return;
    std::unique_lock lock(queue_mutex);
    queue.warm = placements;
    queue.step = step;
    start_preparation(*this, lock);
}

bool HtmlCompositions::prepare_start(const std::vector<std::pair<html_engine::GraphicsPlacement, double>>& items,
                                     double step) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (const auto& [placement, time] : items) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        auto found = page(placement.path);
        if (!found) return false;
        StartRequest request{shared_state(placement.state), time, step, deadline};
        if (!html_engine_host::prepare_start(**found, request)) return false;
    }
    return true;
}

void HtmlCompositions::invalidate(const std::string& path) {
    forget(*this, path);
    {
        std::lock_guard lock(failures_mutex);
        failures.erase(path);
    }
    // The renderer host's page of the file is stale too; its failure memory
    // is its own.
    if (parent_) forget(*parent_, path);
    prepare({path});
}

bool HtmlCompositions::rewrite_in_place(const std::string& path, const graphic_edit::LiveRewrite& rewrite) {
    std::string script = rewrite.edit.page_script();
    if (script.empty()) return false;
    std::vector<std::shared_ptr<HtmlCompositions>> hosts;
    if (auto self = strong()) hosts.push_back(std::move(self));
    if (parent_) hosts.push_back(parent_);
    // While fenced nobody opens the path, so the edit lands either in the
    // open page or in the file a later opening reads.
    std::vector<html_page_open::OpeningPage> fences;
    for (const auto& host : hosts) {
        if (!html_page_open::fence(host->opens, path)) return false;  // the taken fences go with `fences`
        fences.emplace_back(host->opens, path);
    }
    auto apply = [hosts, fences = std::move(fences), path = fs::path(path), rewrite,
                  script = std::move(script)]() mutable {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            hosts[i]->take_rewrite(path, rewrite, script);
            fences[i].release();
        }
    };
    try {
        std::thread(std::move(apply)).detach();
    } catch (const std::system_error& error) {
        // The callable that never ran took the fences and released them.
        log::warn(kCompositionsLogTarget, "html engine: rewrite thread not started", {{"error", error.what()}});
        return false;
    }
    return true;
}

std::shared_ptr<const preview::OverlayFrame> HtmlCompositions::caption_frame(
    const html_engine::captions::CaptionFrameRequest& request) {
    auto frame = captions.frame(request);
    if (!frame) return nullptr;
    return *frame;
}

}  // namespace tavik::html_engine_host
