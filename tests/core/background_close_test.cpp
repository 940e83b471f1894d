#include "core/disk/background_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace knappwerk {
namespace {

// More files than may wait at once, all closed by the time it is gone; with no
// thread to be had, each closes at once.
TEST(BackgroundClose, ClosesEveryFile) {
  class NoThreads : public LinuxDisk {
   public:
    std::optional<std::jthread> StartThread(std::function<void()>) override { return {}; }
  };
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_files();
  LinuxDisk linux_disk;
  NoThreads no_threads;
  for (Disk* disk : {static_cast<Disk*>(&linux_disk), static_cast<Disk*>(&no_threads)}) {
    BackgroundClose closing(*disk);
    for (int i = 0; i < 500; ++i) closing.Close(File(open("/", O_PATH | O_CLOEXEC)));
  }
  EXPECT_EQ(open_files(), before);
}

}  // namespace
}  // namespace knappwerk
