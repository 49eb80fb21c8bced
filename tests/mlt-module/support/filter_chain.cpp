#include "mlt-module/support/filter_chain.hpp"

#include <gtest/gtest.h>

namespace tavik::module::test {

RgbaImage filtered_image(mlt_profile profile, const std::string& path, const std::vector<FilterSpec>& chain,
                         int* error, int position) {
    mlt_producer producer = mlt_factory_producer(profile, "avformat", path.c_str());
    EXPECT_NE(producer, nullptr) << path;
    if (producer == nullptr) {
        return {};
    }
    std::vector<mlt_filter> filters;
    bool complete = true;
    for (const FilterSpec& spec : chain) {
        mlt_filter filter = mlt_factory_filter(profile, spec.service.c_str(),
                                                spec.argument ? spec.argument->c_str() : nullptr);
        EXPECT_NE(filter, nullptr) << spec.service;
        if (filter == nullptr) {
            complete = false;
            break;
        }
        for (const auto& [name, value] : spec.properties) {
            mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
        }
        mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
        filters.push_back(filter);
    }
    RgbaImage image = complete ? fetch_rgba(producer, position, error) : RgbaImage{};
    for (mlt_filter filter : filters) {
        mlt_filter_close(filter);
    }
    mlt_producer_close(producer);
    return image;
}

} // namespace tavik::module::test
