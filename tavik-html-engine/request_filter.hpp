#pragma once
#include <functional>
#include <memory>
#include <string>
namespace tavik::html_engine {
// True when the page may load the URL.
using RequestFilter = std::shared_ptr<const std::function<bool(const std::string& url)>>;
}
