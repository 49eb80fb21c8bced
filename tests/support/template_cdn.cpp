#include "support/template_cdn.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/shell_command.hpp"

namespace tavik::test {

namespace fs = std::filesystem;

namespace {

std::string run_or_throw(const std::string& what, const std::string& command) {
    auto output = shell_output("( " + command + " ) 2>&1");
    if (!output) {
        // Run again to show what went wrong.
        const auto shown = shell_output("( " + command + " ) 2>&1; true");
        throw std::runtime_error(what + " failed: " + shown.value_or("(no output)"));
    }
    return *output;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

const TemplatePackages& template_packages() {
    static std::once_flag once;
    static TemplatePackages packages;
    std::call_once(once, [] {
        const fs::path cache = TAVIK_TEST_NPM_CACHE;
        const std::string dir = shell_quote(cache.string());
        // Test processes may run side by side: the first one packs, the
        // others wait on the lock and find the packages in place.
        std::string script = "set -e; mkdir -p " + dir + "; exec 9>" + dir + "/.lock; flock 9; cd " + dir + ";";
        const auto add = [&](std::string_view name, std::string_view spec, std::string_view members) {
            const std::string folder(name);
            script += " if [ ! -f " + folder + "/package/package.json ]; then f=$(npm pack " + std::string(spec) +
                      " --silent | tail -n 1); rm -rf " + folder + "; mkdir " + folder + "; tar xzf \"$f\" -C " +
                      folder + " " + std::string(members) + "; rm -f \"$f\"; fi;";
        };
        add("gsap", "gsap@" + std::string(kGsapVersion), "");
        add("lottie-web", "lottie-web@" + std::string(kLottieVersion), "");
        // Of the font package only what the tests serve.
        add("pretendard", "pretendard@" + std::string(kPretendardVersion),
            "package/package.json package/dist/LICENSE.txt package/dist/web/variable "
            "package/dist/web/static/pretendard-subset.css package/dist/web/static/woff2-subset "
            "package/dist/web/static/woff-subset");
        run_or_throw("packing the template packages with npm", script);
        packages.gsap = cache / "gsap" / "package";
        packages.lottie = cache / "lottie-web" / "package";
        packages.pretendard = cache / "pretendard" / "package";
    });
    return packages;
}

TestCertificates make_test_certificates(const fs::path& folder, const std::vector<std::string>& hosts) {
    std::string names;
    for (const std::string& host : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    const std::string dir = shell_quote(folder.string());
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_or_throw("making the test certificates",
                 "set -e; cd " + dir + ";" +
                 " openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tavik test CA'" +
                 " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign';" +
                 " openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=" + hosts.front() + "';" +
                 " printf '%s\\n' 'subjectAltName=" + names + "' 'basicConstraints=CA:FALSE'" +
                 " 'keyUsage=digitalSignature' 'extendedKeyUsage=serverAuth' > server.ext;" +
                 " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
                 " -extfile server.ext -out server.pem");
    return TestCertificates{folder / "ca.pem", TlsFiles{(folder / "server.pem").string(), (folder / "server.key").string()}};
}

TemplateCdn::TemplateCdn() : packages_(template_packages()) {
    certificates_ = make_test_certificates(
        scratch_.path(), {std::string(kNpmHost), std::string(kLibraryHost), std::string(kFontCssHost),
                          std::string(kFontFileHost)});
    server_ = std::make_unique<LoopbackHttpServer>(certificates_.server);
    const std::string gsap_prefix = "/npm/gsap@" + std::string(kGsapVersion) + "/";
    const std::string pretendard_prefix = "/gh/orioncactus/pretendard@v" + std::string(kPretendardVersion) + "/";
    const std::string lottie_prefix = "/ajax/libs/bodymovin/" + std::string(kLottieVersion) + "/";
    server_->fallback([this, gsap_prefix, pretendard_prefix, lottie_prefix](const HttpRequest& request)
                          -> std::optional<HttpReply> {
        const std::string host = request.header("Host");
        const std::string& path = request.path;
        if (path.find("..") != std::string::npos) return std::nullopt;
        std::optional<fs::path> file;
        if (host == kNpmHost && path.starts_with(gsap_prefix)) {
            file = packages_.gsap / path.substr(gsap_prefix.size());
        } else if (host == kNpmHost && path.starts_with(pretendard_prefix)) {
            file = packages_.pretendard / path.substr(pretendard_prefix.size());
        } else if (host == kLibraryHost && path.starts_with(lottie_prefix)) {
            file = packages_.lottie / "build" / "player" / path.substr(lottie_prefix.size());
        }
        if (!file) return std::nullopt;
        auto bytes = read_file(*file);
        if (!bytes) return std::nullopt;
        HttpReply reply;
        reply.body = std::move(*bytes);
        return reply;
    });
}

graphic_template::FetchSettings TemplateCdn::fetch_settings(std::chrono::milliseconds total_limit) const {
    graphic_template::FetchSettings settings;
    settings.total_limit = total_limit;
    settings.ca_file = certificates_.ca_file.string();
    const std::string target = ":443:127.0.0.1:" + std::to_string(server_->port());
    for (std::string_view host : {kNpmHost, kLibraryHost, kFontCssHost, kFontFileHost}) {
        settings.connect_to.push_back(std::string(host) + target);
    }
    return settings;
}

std::string TemplateCdn::gsap_url(std::string_view file) {
    return "https://" + std::string(kNpmHost) + "/npm/gsap@" + std::string(kGsapVersion) + "/" + std::string(file);
}

std::string TemplateCdn::lottie_url(std::string_view file) {
    return "https://" + std::string(kLibraryHost) + "/ajax/libs/bodymovin/" + std::string(kLottieVersion) + "/" +
           std::string(file);
}

std::string TemplateCdn::pretendard_url(std::string_view file) {
    return "https://" + std::string(kNpmHost) + "/gh/orioncactus/pretendard@v" + std::string(kPretendardVersion) +
           "/" + std::string(file);
}

}  // namespace tavik::test
