// Round trip through the tar writer and reader: a tree written with GNU
// headers (long names included) reads back unchanged.
#include "roundtrip_tree.h"
#include "tar/tar_reader.h"
#include "tar/tar_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hz;
  auto tree = fuzz::make_tree(data, size);
  TarSourceMeta meta;
  // The stamp varies with the first byte but stays fixed for a given input; for example, options 7
  // gives 1'700'000'007.
  meta.mtime = 1'700'000'000 + tree.options;

  std::vector<std::uint8_t> bytes;
  {
    VectorWriter out(bytes);
    TarWriter writer(out);
    for (const auto& item : tree.items) {
      if (item.is_dir) {
        if (auto r = writer.add_dir(item.name, meta); !r) fuzz::mismatch("add_dir: " + r.error().text());
        continue;
      }
      MemoryReader source(item.data);
      if (auto r = writer.add_file(item.name, meta, item.data.size(), source); !r)
        fuzz::mismatch("add_file: " + r.error().text());
    }
    if (auto r = writer.finish(); !r) fuzz::mismatch("finish: " + r.error().text());
  }

  TarReader reader(std::make_unique<MemoryReader>(std::move(bytes)));
  fuzz::ReadBack back;
  for (;;) {
    auto e = reader.next();
    if (!e) fuzz::mismatch("next: " + e.error().text());
    // An error aborts as a mismatch, while an empty result marks the end of the archive.
    if (!*e) break;
    fuzz::TreeItem item;
    item.is_dir = (*e)->kind == TarEntryKind::Directory;
    item.name = (*e)->path;
    // Folder paths come back with a trailing '/', which tree names never have, so it is dropped
    // before comparing.
    if (item.is_dir && item.name.ends_with('/')) item.name.pop_back();
    // Only regular files have their data read; any other kind keeps empty data, which expect_same
    // then compares.
    if ((*e)->kind == TarEntryKind::File) {
      if (auto r = read_to_end(reader, item.data); !r) fuzz::mismatch("read " + item.name + ": " + r.error().text());
    }
    back[item.name] = std::move(item);
  }
  fuzz::expect_same(tree, back);
  return 0;
}
