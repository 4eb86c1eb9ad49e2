// Round trip through the ZIP writer and reader: a tree written with the
// method, level and password the first byte picks reads back unchanged.
#include "roundtrip_tree.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hz;
  auto tree = fuzz::make_tree(data, size);
  // Method code by index, picked with options % 3.
  static constexpr std::uint16_t kMethods[] = {0, 8, 93};
  zip::FileOptions options;
  options.method = kMethods[tree.options % 3];
  // Method 93 takes a level of 1 plus bits 2 and 3 (1 to 4), and the others take bits 2 to 4 (0 to
  // 7). For example, options 0x0E (14) gives 14 % 3 = 2, so method 93, and (14 >> 2) & 3 = 3, so
  // level 4.
  options.level = options.method == 93 ? 1 + (tree.options >> 2 & 3) : tree.options >> 2 & 7;
  // Bit 5 of the first byte turns large_file on.
  options.large_file = tree.options & 0x20;
  // A fixed DOS date and time keeps the output from depending on the clock.
  options.dos_date_time = std::pair<std::uint16_t, std::uint16_t>{0x5921, 0x6000};
  // AES costs a key derivation per entry: one input in eight.
  std::optional<std::string> password;
  // Only when bits 6 and 7 are both set.
  if ((tree.options & 0xC0) == 0xC0) password = "pw";
  // The same optional password is given to open_entry when reading back, so encrypted and plain
  // entries each read with what they were written with.
  options.password = password;

  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  zip::ZipWriter writer(out);
  for (const auto& item : tree.items) {
    if (item.is_dir) {
      if (!writer.add_directory(item.name)) fuzz::mismatch("add_directory refused " + item.name);
      continue;
    }
    if (auto r = writer.start_file(item.name, options); !r) fuzz::mismatch("start_file: " + r.error().text());
    if (auto r = writer.write(item.data); !r) fuzz::mismatch("write: " + r.error().text());
  }
  if (auto r = writer.finish(); !r) fuzz::mismatch("finish: " + r.error().text());

  MemoryReader input(bytes);
  auto archive = zip::ZipArchive::open(input);
  if (!archive) fuzz::mismatch("open: " + archive.error().text());
  fuzz::ReadBack back;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto& e = archive->entry(i);
    fuzz::TreeItem item;
    item.is_dir = e.is_dir();
    // ZIP folder names end in '/', which is dropped to match the tree's names; this relies on a
    // folder's name never being empty.
    item.name = item.is_dir ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!item.is_dir) {
      auto reader = archive->open_entry(i, password);
      if (!reader) fuzz::mismatch("open_entry " + e.name + ": " + reader.error().text());
      if (auto r = read_to_end(**reader, item.data); !r) fuzz::mismatch("read " + e.name + ": " + r.error().text());
    }
    back[item.name] = std::move(item);
  }
  fuzz::expect_same(tree, back);
  return 0;
}
