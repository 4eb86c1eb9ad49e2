// Little-endian field access for the ZIP records: reading from a byte span
// with bounds checked by the caller's cursor, and appending to a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace hz::zip {

inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

// Reads fields in order from a span; a read past the end sets ok() to false
// and answers 0, so a record parser checks once at the end.
class FieldCursor {
 public:
  explicit FieldCursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
  std::uint16_t u16() { return take(2) ? le16(data_.data() + pos_ - 2) : 0; }
  std::uint32_t u32() { return take(4) ? le32(data_.data() + pos_ - 4) : 0; }
  std::uint64_t u64() { return take(8) ? le64(data_.data() + pos_ - 8) : 0; }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    return take(n) ? data_.subspan(pos_ - n, n) : std::span<const std::uint8_t>{};
  }
  void skip(std::size_t n) { take(n); }
  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, std::uint16_t(v));
  put16(out, std::uint16_t(v >> 16));
}
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, std::uint32_t(v));
  put32(out, std::uint32_t(v >> 32));
}
inline void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
}

// Record signatures.
inline constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndRecordSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;

}  // namespace hz::zip
