// A fresh folder under the system's temporary folder, removed with everything in it
// afterwards. The test names its files through it; the process's current folder is
// never changed.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace knappwerk {

// A test never depends on the process's current folder: a path that is no full path
// ends it at once.
inline void RequireFullPath(const std::string& path) {
  if (path.starts_with('/')) return;
  std::fprintf(stderr, "not a full path: \"%s\"\n", path.c_str());
  std::abort();
}

inline void WriteFile(const std::string& path, const std::string& contents) {
  RequireFullPath(path);
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::string ReadFile(const std::string& path) {
  RequireFullPath(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Anything of that name, a link that points nowhere included.
inline bool Exists(const std::string& path) {
  RequireFullPath(path);
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "knappwerk-test-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` in the folder.
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

  void Write(std::string_view name, const std::string& contents) const {
    WriteFile(Path(name), contents);
  }
  std::string Read(std::string_view name) const { return ReadFile(Path(name)); }
  bool Exists(std::string_view name) const { return knappwerk::Exists(Path(name)); }
  // Makes the folder `name`, and the folders above it that are missing.
  void MakeFolder(std::string_view name) const { std::filesystem::create_directories(Path(name)); }

 private:
  std::string path_;
};

}  // namespace knappwerk
