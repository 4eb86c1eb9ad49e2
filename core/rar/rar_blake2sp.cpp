/*
 * Computes BLAKE2sp. Input is cut at 64-byte boundaries, and block k goes to leaf k mod 8 of eight
 * BLAKE2s leaves. finish then feeds the eight 32-byte leaf digests, in order, through a root leaf
 * to give the 32-byte result. Leaves and root use the same init, update, finish and compress path
 * and differ only in node offset, depth and last-node flag. finish compresses each leaf's
 * held-back block as final, so it comes after every update.
 */
#include "rar/rar_blake2sp.h"

#include <algorithm>
#include <cstring>

namespace hz::rar {

namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Row r gives the order in which round r feeds message words to g; all ten rows run, one per
// round.
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Callers pass only 16, 12, 8 or 7; n of 0 would shift by 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

void Blake2sp::Leaf::init(std::uint64_t node_offset, std::uint8_t node_depth, bool last) {
  // Parameter block: digest 32, no key, fanout 8, depth 2, leaf length 0,
  // node offset, node depth, inner length 32.
  std::uint8_t p[32] = {};
  p[0] = 32;
  p[2] = 8;
  p[3] = 2;
  // Bytes 8 to 13 hold the node offset, little-endian; leaf i gets offset i.
  for (int i = 0; i < 6; ++i) p[8 + i] = static_cast<std::uint8_t>(node_offset >> (8 * i));
  p[14] = node_depth;
  p[15] = 32;
  for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = kIv[i] ^ load32(p + 4 * i);
  buf_len = 0;
  count = 0;
  last_node = last;
}

void Blake2sp::Leaf::compress(const std::uint8_t* block, bool final) {
  std::uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h[static_cast<std::size_t>(i)];
    v[i + 8] = kIv[i];
  }
  // count already includes this block's bytes, so the second full block compresses with count 128.
  v[12] ^= static_cast<std::uint32_t>(count);
  v[13] ^= static_cast<std::uint32_t>(count >> 32);
  // Only the root and leaf 7 are built with last set, so only they also invert v[15].
  if (final) {
    v[14] = ~v[14];
    if (last_node) v[15] = ~v[15];
  }
  auto g = [&](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] ^= v[i] ^ v[i + 8];
}

void Blake2sp::Leaf::update(std::span<const std::uint8_t> data) {
  // The last block waits in buf until finish, which compresses it as final.
  while (!data.empty()) {
    // A full buffer is compressed only when more data arrives. Exactly 64 bytes stay buffered, so
    // finish can compress them with the final flag.
    if (buf_len == 64) {
      count += 64;
      compress(buf.data(), false);
      buf_len = 0;
    }
    std::size_t n = std::min(data.size(), 64 - buf_len);
    std::memcpy(buf.data() + buf_len, data.data(), n);
    buf_len += n;
    data = data.subspan(n);
  }
}

std::array<std::uint8_t, 32> Blake2sp::Leaf::finish() {
  count += buf_len;
  // The padding is not counted: an empty leaf compresses one zero block with count 0 as final.
  std::fill(buf.begin() + static_cast<std::ptrdiff_t>(buf_len), buf.end(), 0);
  compress(buf.data(), true);
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

Blake2sp::Blake2sp() {
  for (std::size_t i = 0; i < 8; ++i) leaves_[i].init(i, 0, i == 7);
}

void Blake2sp::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // Chunks never cross a block boundary. With pos_ 200, in_block is 8, at most 56 bytes go to
    // leaf (200/64)%8 = 3, and the next block goes to leaf 4.
    std::size_t in_block = static_cast<std::size_t>(pos_ % 64);
    std::size_t n = std::min(data.size(), 64 - in_block);
    leaves_[static_cast<std::size_t>((pos_ / 64) % 8)].update(data.first(n));
    pos_ += n;
    data = data.subspan(n);
  }
}

std::array<std::uint8_t, 32> Blake2sp::finish() {
  Leaf root;
  root.init(0, 1, true);
  // The 256 bytes of digests make exactly four root blocks.
  for (auto& leaf : leaves_) root.update(leaf.finish());
  return root.finish();
}

}  // namespace hz::rar
