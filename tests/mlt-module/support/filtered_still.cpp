#include "mlt-module/support/filtered_still.hpp"

#include <gtest/gtest.h>

namespace tavik::module::test {

RgbaImage filtered_still(mlt_profile profile, const std::string& path, const char* service,
                         const PropertyList& properties, const char* argument, int position) {
    mlt_producer producer = mlt_factory_producer(profile, "avformat", path.c_str());
    EXPECT_NE(producer, nullptr) << path;
    if (producer == nullptr) {
        return {};
    }
    mlt_filter filter = mlt_factory_filter(profile, service, argument);
    EXPECT_NE(filter, nullptr) << service;
    if (filter == nullptr) {
        mlt_producer_close(producer);
        return {};
    }
    for (const auto& [name, value] : properties) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    RgbaImage image = fetch_rgba(producer, position);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return image;
}

} // namespace tavik::module::test
