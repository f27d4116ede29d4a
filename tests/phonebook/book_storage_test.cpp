/*
 * Takes blocks of book storage small, large and impossibly large, and asks the kernel through
 * /proc whether the large ones got their huge page advice.
 */
#include "phonebook/book_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace phonebook {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The flags the kernel keeps for the mapping that holds `address`, as
// /proc/self/smaps lists them ("hg" marks a region advised for huge pages).
std::string MappingFlags(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    // A line with an address range opens a mapping, its end exclusive; the field lines below
    // belong to it until the next range.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > 8) {
      inside = start <= wanted && wanted < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool SystemOffersHugePages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream text;
  text << setting.rdbuf();
  // Brackets mark the mode in force: "always [madvise] never" passes, "always madvise [never]" and
  // a file that cannot be opened do not.
  return setting && text.str().find("[never]") == std::string::npos;
}

TEST(BookStorageTest, LargeBlocksAreAlignedUsableAndAdvisedForHugePages) {
  for (const std::size_t bytes : {kHugePage, 3 * kHugePage + 131, 40 * kHugePage - 1}) {
    auto* block = static_cast<unsigned char*>(AllocateBookBlock(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u) << bytes;
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    if (SystemOffersHugePages()) {
      // The space before hg makes it match the start of a flag.
      EXPECT_NE(MappingFlags(block).find(" hg"), std::string::npos)
          << bytes << ": " << MappingFlags(block);
    }
    FreeBookBlock(block, bytes);
  }
}

TEST(BookStorageTest, SmallBlocksComeFromTheHeapAndBlocksTooLargeThrow) {
  void* small = AllocateBookBlock(131);
  std::memset(small, 0, 131);
  FreeBookBlock(small, 131);
  // Rounded up to whole huge pages, this size would wrap to 0.
  EXPECT_THROW(AllocateBookBlock(SIZE_MAX - 1), std::bad_alloc);
  BookAllocator<std::uint64_t> allocator;
  // At 8 bytes each, this count needs about twice what size_t can hold.
  EXPECT_THROW(allocator.allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace phonebook
