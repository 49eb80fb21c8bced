#pragma once
// Before an effect benchmark times a filter against its peer: both give the
// same picture of the timed graph's solid frame, and of a textured 1080p
// still, where the filter must also have changed the picture. A flat frame
// alone would let a blur that did nothing pass.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mlt_filter_run.hpp"
#include "mlt_image_check.hpp"

namespace tavik::bench {

// A 1920x1080 P6 still of smooth ramps crossed by fine stripes, in a private
// folder removed at exit; empty when it cannot be written.
inline const std::string& textured_still() {
    static const std::string* const path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "tavik-filter-check-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return new std::string();
        }
        auto* file = new std::string(folder + "/still.ppm");
        std::ofstream out(*file, std::ios::binary);
        out << "P6\n1920 1080\n255\n";
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                const int stripe = ((x / 3 + y / 5) % 2) * 60;
                out.put(static_cast<char>(x * 255 / 1919 * 3 / 4 + stripe / 2))
                    .put(static_cast<char>(y * 255 / 1079 * 3 / 4 + stripe / 3))
                    .put(static_cast<char>(((x + y) % 256) * 3 / 4 + stripe / 4));
            }
        }
        if (!out) {
            file->clear();
        }
        std::atexit([] {
            if (!textured_still().empty()) {
                std::filesystem::remove_all(std::filesystem::path(textured_still()).parent_path());
            }
        });
        return file;
    }();
    return *path;
}

// Frame 0 of the producer with `service` attached (none when null), as rgba.
inline RgbaFrame filtered_rgba(const char* service, const FilterProperties& properties, const char* producer_service,
                               const char* producer_argument) {
    mlt_producer producer = mlt_factory_producer(hd_profile(), producer_service, producer_argument);
    mlt_filter filter = service != nullptr ? mlt_factory_filter(hd_profile(), service, nullptr) : nullptr;
    RgbaFrame got;
    if (producer != nullptr && (service == nullptr || filter != nullptr)) {
        if (filter != nullptr) {
            for (const auto& [name, value] : properties) {
                mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name, value.c_str());
            }
            mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
        }
        got = pull_rgba(producer, 0, 1920, 1080);
    }
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return got;
}

// Empty when `ours` and `peer` agree within `min_psnr` dB on run_filter's
// solid frame and on the textured still, and `ours` changed the still;
// otherwise what is wrong.
inline std::string filters_agree(const char* ours, const FilterProperties& ours_properties, const char* peer,
                                 const FilterProperties& peer_properties, double min_psnr) {
    std::string wrong = compare_rgba(filtered_rgba(ours, ours_properties, "color", "0x5a7090ff"),
                                     filtered_rgba(peer, peer_properties, "color", "0x5a7090ff"), 1920, 1080,
                                     min_psnr);
    if (!wrong.empty()) {
        return "solid frame: " + wrong;
    }
    if (textured_still().empty()) {
        return "no textured still";
    }
    const RgbaFrame still = filtered_rgba(nullptr, {}, nullptr, textured_still().c_str());
    wrong = compare_rgba(filtered_rgba(ours, ours_properties, nullptr, textured_still().c_str()),
                         filtered_rgba(peer, peer_properties, nullptr, textured_still().c_str()), 1920, 1080,
                         min_psnr, still.pixels);
    return wrong.empty() ? wrong : "textured still: " + wrong;
}

} // namespace tavik::bench
