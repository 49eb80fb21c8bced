#pragma once
// Uploads that the stand-in keeps and binds into a project's collaboration
// media index, so that a file one device sends another can fetch:
//
//   POST /v0/files/upload                 multipart part "file": the bytes are
//                                         kept; {"url", "s3_key": "uploads/<n>/<name>"}
//   POST /v0/collab/projects/{p}/media/bind  {content_hash, rel_path, s3_key,
//                                         size}: the entry of that rel_path in
//                                         the index is replaced (or added) with
//                                         a download_url serving the kept bytes;
//                                         422 for an unknown s3_key
//   GET  /v0/stand-in-uploads/{n}         the kept bytes, no bearer
//
// Both POST routes answer 401 without a known bearer.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInCollabMediaUploads {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInCollabMediaUploads> install(ProductServerStandIn& server);

    // Every bind request body, in order.
    std::vector<nlohmann::json> binds() const;
    // How many uploads arrived.
    std::size_t upload_count() const;

    struct Tables;

private:
    std::shared_ptr<Tables> tables_;
};

}  // namespace tavik::test
