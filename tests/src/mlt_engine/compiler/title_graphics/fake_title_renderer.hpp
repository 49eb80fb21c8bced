#pragma once
// A title renderer installed for one test: every request is drawn as an
// opaque picture of a fixed size with its pivot at the centre, and the calls
// are counted. Uninstalled again when the object goes.

#include <atomic>
#include <memory>

#include "html_engine/titles.hpp"

namespace tavik::test {

class FakeTitleRenderer final : public html_engine::titles::TitleRenderer {
public:
    std::atomic<int> single_calls{0};
    std::atomic<int> sequence_calls{0};
    bool paints = true;
    std::uint32_t width = 6;
    std::uint32_t height = 4;

    std::optional<html_engine::titles::TitleRaster> render(const std::string&) override {
        ++single_calls;
        if (!paints) return std::nullopt;
        return picture();
    }
    std::optional<std::vector<html_engine::titles::TitleRaster>> render_sequence(
        const std::vector<std::string>& requests) override {
        ++sequence_calls;
        if (!paints) return std::nullopt;
        return std::vector<html_engine::titles::TitleRaster>(requests.size(), picture());
    }

private:
    html_engine::titles::TitleRaster picture() const {
        return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200), width, height, width / 2.0f,
                height / 2.0f};
    }
};

class InstalledTitleRenderer {
public:
    InstalledTitleRenderer() : renderer(std::make_shared<FakeTitleRenderer>()) { html_engine::titles::install(renderer); }
    ~InstalledTitleRenderer() { html_engine::titles::install(nullptr); }
    std::shared_ptr<FakeTitleRenderer> renderer;
};

}  // namespace tavik::test
