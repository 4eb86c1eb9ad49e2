// The small tree that the creation interop tests compress, and the checks
// of what the tools extract from it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "test_support.h"

namespace hz {

namespace fs = std::filesystem;

// File name -> data, for the files of a tree.
using Contents = std::map<std::string, std::vector<std::uint8_t>>;

// A small tree: text, random data, an empty file, an empty folder, a nested
// folder and a name with non-ASCII letters.
inline Contents make_tree(const fs::path& root) {
  Contents c;
  auto put = [&](const std::string& name, std::vector<std::uint8_t> data) {
    test::write_bytes(root / name, data);
    c["tree/" + name] = std::move(data);
  };
  put("readme.txt", test::text_bytes(40000, 3));
  put("bin/random.dat", test::random_bytes(70000, 4));
  put("bin/empty.dat", {});
  put("caf\xc3\xa9/n\xc3\xbc.txt", test::text_bytes(500, 5));
  fs::create_directories(root / "hollow");
  return c;
}

inline std::vector<std::string> folders_of_tree() { return {"tree", "tree/bin", "tree/caf\xc3\xa9", "tree/hollow"}; }

inline CompressOptions options(ArchiveFormat f, std::optional<std::string> password = {}) {
  CompressOptions o;
  o.format = f;
  o.level = 3;
  o.password = std::move(password);
  return o;
}

// Extracts with the tool and compares every file with the tree.
inline void expect_extracted_tree(const fs::path& out, const Contents& tree) {
  for (const auto& [name, data] : tree) EXPECT_EQ(test::read_bytes(out / name), data) << name;
  for (const auto& folder : folders_of_tree()) EXPECT_TRUE(fs::is_directory(out / folder)) << folder;
}

}  // namespace hz
