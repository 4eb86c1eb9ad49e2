/*
 * Walks an extra field as a run of id, size and body records; each body is read through its own
 * cursor limited to its size, so a body shorter than its parser expects sets that cursor's fail
 * state instead of reading the next record. ZIP64 values overwrite the caller's sizes and offset
 * in place, the Unicode path and AES fields fill the result, and other ids are skipped.
 */
#include "zip/extra.h"

#include "codec/crc32.h"
#include "zip/bytes.h"

namespace hz::zip {

ZipResult<ExtraFields> parse_extra(std::span<const std::uint8_t> extra, std::uint64_t& uncompressed,
                                   std::uint64_t& compressed, std::uint64_t* offset) {
  ExtraFields out;
  FieldCursor c(extra);
  // Some writers pad the extra field with fewer than 4 zero bytes: ignored.
  while (c.remaining() >= 4) {
    std::uint16_t id = c.u16();
    std::uint16_t size = c.u16();
    if (size > c.remaining()) return unexpected(ZipError::invalid("Extra field extends beyond its boundary"));
    FieldCursor f(c.bytes(size));
    switch (id) {
      case 0x0001: {
        // Only values equal to 0xFFFFFFFF consume a u64, in this order; if only the compressed
        // size is 0xFFFFFFFF, the first u64 is the compressed size.
        if (uncompressed == 0xFFFFFFFF) uncompressed = f.u64();
        if (compressed == 0xFFFFFFFF) compressed = f.u64();
        if (offset && *offset == 0xFFFFFFFF) *offset = f.u64();
        if (!f.ok()) return unexpected(ZipError::invalid("ZIP64 extra field is too short"));
        break;
      }
      case 0x7075: {
        std::uint8_t version = f.u8();
        std::uint32_t crc = f.u32();
        // A truncated body or a version other than 1 is ignored without error.
        if (f.ok() && version == 1) {
          auto name = f.bytes(f.remaining());
          out.unicode_name_crc = crc;
          out.unicode_name.assign(name.begin(), name.end());
        }
        break;
      }
      case 0x9901: {
        AesExtra a;
        a.vendor_version = f.u16();
        auto vendor = f.bytes(2);
        a.strength = f.u8();
        a.method = f.u16();
        if (!f.ok() || vendor[0] != 'A' || vendor[1] != 'E')
          return unexpected(ZipError::invalid("Invalid AES extra field"));
        out.aes = a;
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> entry_name_bytes(std::span<const std::uint8_t> stored, ExtraFields& fields) {
  // The Unicode name is moved out, leaving fields.unicode_name moved-from.
  if (fields.unicode_name_crc && *fields.unicode_name_crc == codec::crc32_of(stored))
    return std::move(fields.unicode_name);
  return {stored.begin(), stored.end()};
}

}  // namespace hz::zip
