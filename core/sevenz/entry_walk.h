// Every entry of a 7z archive in the order Archive::run() visits them
// (block by block, then the entries without data), pulled one at a time.
//
//   EntryWalk walk(archive, input);
//   for (;;) {
//     const Entry* e = HZ_TRY(walk.next());  // null at the end
//     if (!e) break;
//     HZ_TRY(copy_stream(walk.data(), sink));  // data left unread are decoded
//                                              // and checked by the next next()
//     // or walk.abandon_block(): the next entry comes from the next block
//   }
//
// A block is opened when the walk reaches its first entry, so a block that
// cannot be opened fails that next(). The data reader fails at the entry's
// end when its CRC does not match, as run()'s does.
#pragma once

#include <memory>
#include <vector>

#include "sevenz/archive.h"

namespace hz::sevenz {

class EntryData;

class EntryWalk {
 public:
  EntryWalk(const Archive& archive, SeekableReader& input);
  ~EntryWalk();
  EntryWalk(const EntryWalk&) = delete;
  EntryWalk& operator=(const EntryWalk&) = delete;

  SevenZResult<const Entry*> next();
  // The current entry's data.
  Reader& data();
  // Leaves the rest of the current block undecoded.
  void abandon_block();

 private:
  const Archive& archive_;
  SeekableReader& input_;
  std::vector<std::vector<std::size_t>> by_folder_;
  std::vector<std::size_t> without_data_;
  std::size_t next_folder_ = 0;  // the next block to open
  std::size_t open_folder_ = 0;  // the block being read, while block_ is set
  std::size_t in_block_ = 0;     // the next entry of the open block
  std::size_t next_without_data_ = 0;
  std::unique_ptr<Reader> block_;
  std::unique_ptr<EntryData> data_;
  const Entry* current_ = nullptr;
  bool abandoned_ = false;
};

}  // namespace hz::sevenz
