// A real small disk for tests of full and read-only file systems.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace phonebook::testing {

// Mounts a tmpfs of `bytes` at `dir`, made for it, for the lifetime of the
// object; read-only when asked. Needs root (or the mount capability):
// mounted() tells whether it worked.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, std::size_t bytes, bool read_only = false)
      : dir_(dir) {
    std::filesystem::create_directory(dir);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ =
        mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace phonebook::testing
