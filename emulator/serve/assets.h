// The page's files, read once from the build's asset folder into memory. Only these exact paths
// can be served: no request path is ever joined to a directory on disk.
// Invariant: keys are "/"-rooted paths of regular files under the folder, with no "." or ".."
// segments; lookups are exact string matches.
#ifndef QUORVEL_EMULATOR_SERVE_ASSETS_H
#define QUORVEL_EMULATOR_SERVE_ASSETS_H

#include <filesystem>
#include <map>
#include <string>

namespace quorvel::sim::serve {

struct Asset {
  std::string content;
  std::string mime;
};

class AssetStore {
 public:
  // Reads every regular file under `folder`; false with `error` when it has no index.html.
  bool load(const std::filesystem::path& folder, std::string& error);
  // The asset for a request path ("/" means "/index.html"), or null.
  const Asset* find(const std::string& path) const;
  std::size_t size() const { return assets_.size(); }

  void add(std::string path, Asset asset) { assets_[std::move(path)] = std::move(asset); }

 private:
  std::map<std::string, Asset> assets_;
};

std::string MimeFor(const std::filesystem::path& file);

}  // namespace quorvel::sim::serve

#endif
