// Loads the built page into memory and answers exact-path lookups; see assets.h.
#include "serve/assets.h"

#include <fstream>
#include <sstream>

namespace quorvel::sim::serve {

// Reads a folder of web files into memory and looks them up by URL path, each with a content type
// chosen from its extension. load() walks the folder and passes each regular file to add() with
// its key and type; find() then answers from the map without touching the disk. Extensions compare
// case-sensitively, and unknown ones become application/octet-stream.
std::string MimeFor(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") {
    return "text/html; charset=utf-8";
  }
  if (ext == ".js" || ext == ".mjs") {
    return "text/javascript; charset=utf-8";
  }
  if (ext == ".css") {
    return "text/css; charset=utf-8";
  }
  if (ext == ".svg") {
    return "image/svg+xml";
  }
  if (ext == ".png") {
    return "image/png";
  }
  if (ext == ".json") {
    return "application/json";
  }
  if (ext == ".ico") {
    return "image/x-icon";
  }
  if (ext == ".woff2") {
    return "font/woff2";
  }
  return "application/octet-stream";
}

// Returns false with a message in error. Files read before a failure have already been added.
bool AssetStore::load(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "the page's folder " + folder.string() + " does not exist (build the web target)";
    return false;
  }
  // increment(ec) reports a failed step through ec instead of throwing; the check after the loop
  // picks it up.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) {
      continue;
    }
    const auto relative = std::filesystem::relative(it->path(), folder, ec);
    if (ec) {
      break;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string key = "/";  // appended, not "/" + ...: GCC 12 warns falsely on that at -O3
    // generic_string() uses forward slashes on every platform, so js/app.js becomes /js/app.js.
    key += relative.generic_string();
    add(std::move(key), Asset{content.str(), MimeFor(it->path())});
  }
  if (ec) {
    error = "cannot read " + folder.string() + ": " + ec.message();
    return false;
  }
  if (find("/") == nullptr) {
    error = folder.string() + " has no index.html (build the web target)";
    return false;
  }
  return true;
}

const Asset* AssetStore::find(const std::string& path) const {
  // Only "/" has an alias; other paths must equal a key exactly.
  const auto it = assets_.find(path == "/" ? "/index.html" : path);
  return it == assets_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::sim::serve
