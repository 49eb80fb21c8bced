#include "support/product_server/collab_media_upload_routes.hpp"

#include <mutex>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

struct StandInCollabMediaUploads::Tables {
    std::mutex mutex;
    std::vector<std::shared_ptr<const std::string>> files;  // by number
    std::vector<std::string> keys;                          // s3 key by number
    std::vector<nlohmann::json> binds;
};

namespace {

HttpReply uploads_error(int status, const std::string& detail) {
    return json_reply(status, nlohmann::json{{"detail", detail}});
}

std::vector<std::string_view> upload_route_segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace

std::shared_ptr<StandInCollabMediaUploads> StandInCollabMediaUploads::install(ProductServerStandIn& server) {
    auto routes = std::make_shared<StandInCollabMediaUploads>();
    routes->tables_ = std::make_shared<Tables>();
    auto tables = routes->tables_;
    ProductServerStandIn* stand_in = &server;
    server.add_route("POST", "/v0/files/upload", [tables, stand_in](const HttpRequest& request) -> HttpReply {
        if (!stand_in->account_of(request)) return uploads_error(401, "not authenticated");
        for (const auto& part : request.form_parts) {
            if (part.name != "file") continue;
            const std::string name = part.filename.empty() ? std::string("upload") : part.filename;
            std::lock_guard lock(tables->mutex);
            const std::size_t n = tables->files.size();
            tables->files.push_back(std::make_shared<const std::string>(part.content));
            tables->keys.push_back("uploads/" + std::to_string(n) + "/" + name);
            return json_reply(200, nlohmann::json{{"url", stand_in->url("/v0/stand-in-uploads/" + std::to_string(n))},
                                                  {"s3_key", tables->keys.back()}});
        }
        return uploads_error(422, "part \"file\" required");
    });
    server.add_route("POST", "/v0/collab/projects/{}/media/bind",
                     [tables, stand_in](const HttpRequest& request) -> HttpReply {
                         if (!stand_in->account_of(request)) return uploads_error(401, "not authenticated");
                         const auto body = nlohmann::json::parse(request.body, nullptr, false);
                         if (!body.is_object() || !body.contains("rel_path") || !body.contains("s3_key")) {
                             return uploads_error(422, "invalid bind body");
                         }
                         const std::string project(upload_route_segments(request.path)[4]);
                         std::size_t n = 0;
                         {
                             std::lock_guard lock(tables->mutex);
                             tables->binds.push_back(body);
                             const auto key = body["s3_key"].get<std::string>();
                             while (n < tables->keys.size() && tables->keys[n] != key) ++n;
                             if (n == tables->keys.size()) return uploads_error(422, "unknown s3_key");
                         }
                         nlohmann::json index = stand_in->media(project);
                         std::vector<nlohmann::json> entries;
                         if (index.is_object()) entries = index["media"].get<std::vector<nlohmann::json>>();
                         std::erase_if(entries, [&](const nlohmann::json& e) { return e["rel_path"] == body["rel_path"]; });
                         entries.push_back(nlohmann::json{
                             {"rel_path", body["rel_path"]},
                             {"size", body.value("size", 0)},
                             {"content_hash", body.value("content_hash", "")},
                             {"download_url", stand_in->url("/v0/stand-in-uploads/" + std::to_string(n))},
                             {"uploaded_by", stand_in->account_of(request).value_or("")}});
                         stand_in->put_media(project, std::move(entries));
                         return json_reply(200, nlohmann::json::object());
                     });
    server.add_route("GET", "/v0/stand-in-uploads/{}", [tables](const HttpRequest& request) -> HttpReply {
        const auto parts = upload_route_segments(request.path);
        const std::size_t n = std::strtoul(std::string(parts[3]).c_str(), nullptr, 10);
        std::shared_ptr<const std::string> bytes;
        {
            std::lock_guard lock(tables->mutex);
            if (n >= tables->files.size()) return uploads_error(404, "no such file");
            bytes = tables->files[n];
        }
        HttpReply reply;
        reply.body = *bytes;
        return reply;
    });
    return routes;
}

std::vector<nlohmann::json> StandInCollabMediaUploads::binds() const {
    std::lock_guard lock(tables_->mutex);
    return tables_->binds;
}

std::size_t StandInCollabMediaUploads::upload_count() const {
    std::lock_guard lock(tables_->mutex);
    return tables_->files.size();
}

}  // namespace tavik::test
