#include "html_composition/open_documents.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::html_composition {
namespace {

using Page = std::string;
const std::optional<DocumentStamp> kOld = DocumentStamp{1, ModifiedTime{1, 0}};
const std::optional<DocumentStamp> kNew = DocumentStamp{1, ModifiedTime{1, 1}};

std::shared_ptr<Page> page(std::string name) { return std::make_shared<Page>(std::move(name)); }

TEST(OpenDocuments, SameVersionKeepsTheOpenPage) {
    OpenDocuments<Page> open(4);
    auto first = page("first");
    EXPECT_EQ(open.keep("/a.html", kOld, first), first);
    EXPECT_EQ(open.keep("/a.html", kOld, page("second")), first);
    // A new version replaces the page.
    auto edited = page("edited");
    EXPECT_EQ(open.keep("/a.html", kNew, edited), edited);
    EXPECT_EQ(open.find("/a.html", kNew), edited);
    EXPECT_EQ(open.find("/a.html", kOld), nullptr);
    EXPECT_EQ(open.size(), 1u);
    // Versions that could not be examined match each other only.
    auto unknown = page("unknown");
    EXPECT_EQ(open.keep("/b.html", std::nullopt, unknown), unknown);
    EXPECT_EQ(open.keep("/b.html", std::nullopt, page("again")), unknown);
    EXPECT_NE(open.keep("/b.html", kOld, page("known")), unknown);
}

TEST(OpenDocuments, EvictsTheLeastRecentlyUsed) {
    OpenDocuments<Page> open(4);
    for (const char* path : {"/1", "/2", "/3", "/4"}) open.keep(path, kOld, page(path));
    // Using /1 again leaves /2 as the oldest.
    open.keep("/1", kOld, page("ignored"));
    open.keep("/5", kOld, page("/5"));
    EXPECT_EQ(open.size(), 4u);
    EXPECT_FALSE(open.contains("/2"));
    for (const char* path : {"/1", "/3", "/4", "/5"}) EXPECT_TRUE(open.contains(path)) << path;
    EXPECT_EQ(*open.remove("/3"), "/3");
    EXPECT_EQ(open.remove("/3"), nullptr);
}

}  // namespace
}  // namespace tavik::html_composition
