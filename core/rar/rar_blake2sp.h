// BLAKE2sp, the hash RAR 5 can store in place of an entry's CRC-32: eight
// BLAKE2s leaves fed 64-byte blocks in turn, and a root over their digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hz::rar {

class Blake2sp {
 public:
  Blake2sp();
  void update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 32> finish();

  // One BLAKE2s state with its parameter block applied (exposed for the root).
  struct Leaf {
    std::array<std::uint32_t, 8> h{};
    std::array<std::uint8_t, 64> buf{};
    std::size_t buf_len = 0;
    std::uint64_t count = 0;
    bool last_node = false;
    void init(std::uint64_t node_offset, std::uint8_t node_depth, bool last);
    void update(std::span<const std::uint8_t> data);
    std::array<std::uint8_t, 32> finish();
    void compress(const std::uint8_t* block, bool final);
  };

 private:
  std::array<Leaf, 8> leaves_;
  std::uint64_t pos_ = 0;  // bytes taken so far: picks the leaf of the next block
};

}  // namespace hz::rar
