// A test fixture with a small profile and a testsrc2 still, for comparing a
// filter service with its peer in the same graph.
#pragma once

#include "mlt-module/support/filtered_still.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {

class StillFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        source_ = make_png("testsrc2=size=64x48", "still_source").string();
    }
    void TearDown() override { mlt_profile_close(profile_); }

    RgbaImage through(const char* service, const PropertyList& properties, const char* argument = nullptr) const {
        return filtered_still(profile_, source_, service, properties, argument);
    }
    RgbaImage source() const;
    // The status the service's own get-image returns for the still: MLT's
    // frame would hide a failure behind its fall-back picture.
    int status_of(const char* service, const PropertyList& properties) const;

    mlt_profile profile_ = nullptr;
    std::string source_;
};

} // namespace tavik::module::test
