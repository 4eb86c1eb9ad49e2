// A small tree of folders and files made from the fuzzer's bytes, for the
// round-trip targets: each writer writes it, its reader reads it back, and
// every name, kind and byte must come back as written. A difference stops
// the run as a crash, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace hz::fuzz {

struct TreeItem {
  std::string name;  // "/" between components, no trailing "/"
  bool is_dir = false;
  std::vector<std::uint8_t> data;
};

struct Tree {
  std::uint8_t options = 0;  // the first byte: each target reads its own bits
  std::vector<TreeItem> items;
};

// Name pieces: plain, blank, non-ASCII (two, three and four bytes) and long
// enough to need a tar long-name record once joined.
inline const char* const kNamePieces[] = {
    "a",
    "b.txt",
    "dir",
    "with space",
    "\xC3\xA9t\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x93\x81",
    "x.y.z",
    "UPPER",
    "-dash_",
    "0123456789012345678901234567890123456789012345678901234567890",
    "n",
};
inline constexpr std::size_t kMaxItems = 24;
inline constexpr std::size_t kMaxData = 256 * 1024;

// Reads the tree: per item one control byte (folder flag, number of name
// pieces, whether the data repeat), the pieces, then for a file a length
// and its bytes, repeated up to 64 times when asked so that the coders have
// something to compress. Names are made unique.
inline Tree make_tree(const std::uint8_t* data, std::size_t size) {
  Tree tree;
  tree.options = static_cast<std::uint8_t>(take(data, size, 1));
  std::set<std::string> names;
  std::size_t total = 0;
  while (size > 0 && tree.items.size() < kMaxItems) {
    std::uint8_t control = static_cast<std::uint8_t>(take(data, size, 1));
    TreeItem item;
    item.is_dir = control & 1;
    int pieces = 1 + ((control >> 1) & 3);
    for (int i = 0; i < pieces; ++i) {
      if (i) item.name += '/';
      item.name += kNamePieces[take(data, size, 1) % std::size(kNamePieces)];
    }
    while (!names.insert(item.name).second) item.name += "_";
    if (!item.is_dir) {
      std::size_t length = std::min<std::size_t>(take(data, size, 2) % 4096, size);
      std::size_t repeat = (control & 0x80) ? 1 + (control >> 3 & 15) * 4 : 1;
      for (std::size_t r = 0; r < repeat && total + length <= kMaxData; ++r) {
        item.data.insert(item.data.end(), data, data + length);
        total += length;
      }
      data += length;
      size -= length;
    }
    tree.items.push_back(std::move(item));
  }
  return tree;
}

// Stops the run with what went wrong.
[[noreturn]] inline void mismatch(const std::string& what) {
  std::fprintf(stderr, "round trip: %s\n", what.c_str());
  std::abort();
}

// What a reader gave back, by name.
using ReadBack = std::map<std::string, TreeItem>;

inline void expect_same(const Tree& tree, const ReadBack& back) {
  if (back.size() != tree.items.size())
    mismatch("wrote " + std::to_string(tree.items.size()) + " entries, read " + std::to_string(back.size()));
  for (const auto& item : tree.items) {
    auto it = back.find(item.name);
    if (it == back.end()) mismatch("entry missing: " + item.name);
    if (it->second.is_dir != item.is_dir) mismatch("kind changed: " + item.name);
    if (it->second.data != item.data) mismatch("data changed: " + item.name);
  }
}

}  // namespace hz::fuzz
