// Round trip through the 7z writer and reader: a tree written as folders
// and solid blocks (where the blocks end and the LZMA2 preset come from the
// first byte and the items' own bits) reads back unchanged.
#include <cstring>

#include "roundtrip_tree.h"
#include "sevenz/archive.h"
#include "sevenz/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hz;
  using namespace hz::sevenz;
  auto tree = fuzz::make_tree(data, size);

  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  // Overwrites the first start.size() bytes of the written archive with the bytes given, so it
  // needs `bytes` to already hold at least that many bytes.
  auto patch = [&](std::span<const std::uint8_t> start) -> IoResult<void> {
    std::memcpy(bytes.data(), start.data(), start.size());
    return {};
  };
  auto writer = SevenZWriter::open(out, patch);
  if (!writer) fuzz::mismatch("open writer: " + writer.error().text());
  WriterCoders coders;
  // Bits 0 and 1 of the first byte pick the LZMA2 preset, 0 to 3; for example, options 0x2D (45)
  // gives 45 % 4 = 1.
  coders.lzma2.preset = tree.options % 4;
  if (auto r = (*writer)->set_coders(coders); !r) fuzz::mismatch("set_coders: " + r.error().text());
  std::vector<BlockItem> block;
  auto push_block = [&] {
    // An empty block is never pushed, so the final call after the loop does nothing when the last
    // file has already closed a block.
    if (block.empty()) return;
    if (auto r = (*writer)->push_block(block); !r) fuzz::mismatch("push_block: " + r.error().text());
  };
  for (std::size_t i = 0; i < tree.items.size(); ++i) {
    const auto& item = tree.items[i];
    WriterEntry entry;
    entry.name = item.name;
    entry.is_dir = item.is_dir;
    // Folders are written as entries of their own and never join a block.
    if (item.is_dir) {
      (*writer)->push_entry(entry);
      continue;
    }
    block.push_back({entry, std::make_unique<MemoryReader>(std::span<const std::uint8_t>(item.data))});
    // Bits 2 to 7 of the first byte, indexed by i % 6, say after which file a block closes. For
    // example, options 0x14 gives 0x14 >> 2 = 5 (bits 0 and 2), so a block ends after the files at
    // i = 0, 2, 6, 8 and so on. Since i also counts folders, a bit that falls on a folder closes
    // nothing.
    if ((tree.options >> 2) & (1u << (i % 6))) push_block();
  }
  // Closes the last block with whatever files are still waiting.
  push_block();
  if (auto r = (*writer)->finish(); !r) fuzz::mismatch("finish: " + r.error().text());

  MemoryReader input(bytes);
  auto archive = Archive::open(input, "");
  if (!archive) fuzz::mismatch("open: " + archive.error().text());
  fuzz::ReadBack back;
  // Collects each entry by name with all of its data; any read error stops the run as a mismatch.
  auto ran = archive->run(input, [&](const Entry& e, Reader& r) -> SevenZResult<RunAnswer> {
    fuzz::TreeItem item;
    item.name = e.name;
    item.is_dir = e.is_dir;
    if (auto n = read_to_end(r, item.data); !n) fuzz::mismatch("read " + e.name + ": " + n.error().text());
    back[item.name] = std::move(item);
    return RunAnswer::Continue;
  });
  if (!ran) fuzz::mismatch("run: " + ran.error().text());
  // Checks that the count, names, kinds and bytes all match what was written.
  fuzz::expect_same(tree, back);
  return 0;
}
