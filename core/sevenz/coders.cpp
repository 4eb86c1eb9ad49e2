/*
 * Builds the reader for one 7z coder. open_coder picks a decoder by the coder's method id and
 * wraps the coder's input readers in it. method_name turns ids into names for error messages. Ids
 * are compared as whole byte sequences, so a short id and a longer one starting with the same byte
 * stand for different methods.
 */
#include "sevenz/coders.h"

#include "codec/bzip2_decoder.h"
#include "codec/deflate64.h"
#include "sevenz/aes_coder.h"
#include "sevenz/format_ids.h"
#include "sevenz/inflate_coders.h"
#include "sevenz/lzma_coders.h"
#include "sevenz/model_coders.h"

namespace hz::sevenz {

namespace {

// Pairs one method id with its usual name; kNames is searched in order.
struct Named {
  std::initializer_list<std::uint8_t> id;
  const char* name;
};

const Named kNames[] = {
    {{0x00}, "Copy"},
    {{0x03}, "Delta"},
    {{0x04}, "BCJ"},  // x86 under its short id
    {{0x05}, "PPC"},
    {{0x06}, "IA64"},
    {{0x07}, "ARM"},
    {{0x08}, "ARMT"},
    {{0x09}, "SPARC"},
    {{0x0A}, "ARM64"},
    {{0x0B}, "RISCV"},
    {{0x21}, "LZMA2"},
    {{0x03, 0x01, 0x01}, "LZMA"},
    {{0x03, 0x03, 0x01, 0x03}, "BCJ"},
    {{0x03, 0x03, 0x01, 0x1B}, "BCJ2"},
    {{0x03, 0x03, 0x02, 0x05}, "PPC"},
    {{0x03, 0x03, 0x04, 0x01}, "IA64"},
    {{0x03, 0x03, 0x05, 0x01}, "ARM"},
    {{0x03, 0x03, 0x07, 0x01}, "ARMT"},
    {{0x03, 0x03, 0x08, 0x05}, "SPARC"},
    {{0x03, 0x04, 0x01}, "PPMD"},
    {{0x04, 0x01, 0x08}, "Deflate"},
    {{0x04, 0x01, 0x09}, "Deflate64"},
    {{0x04, 0x02, 0x02}, "BZip2"},
    {{0x04, 0x03, 0x01}, "Rar1"},
    {{0x04, 0x03, 0x02}, "Rar2"},
    {{0x04, 0x03, 0x03}, "Rar3"},
    {{0x04, 0x03, 0x05}, "Rar5"},
    {{0x04, 0x05}, "Z"},
    {{0x04, 0x06}, "LZH"},
    {{0x04, 0xF7, 0x11, 0x01}, "ZSTD"},
    {{0x04, 0xF7, 0x11, 0x02}, "BROTLI"},
    {{0x04, 0xF7, 0x11, 0x04}, "LZ4"},
    {{0x04, 0xF7, 0x11, 0x05}, "LZ5"},
    {{0x04, 0xF7, 0x11, 0x06}, "LIZARD"},
    {{0x06, 0xF1, 0x01, 0x01}, "ZipCrypto"},
    {{0x06, 0xF1, 0x03, 0x03}, "Rar29AES"},
    {{0x06, 0xF1, 0x07, 0x01}, "7zAES"},
};

// The error names the method, or shows its id in hex when the id is unknown.
SevenZError unsupported(const Coder& c) {
  return SevenZError::with_text(SevenZErrorKind::UnsupportedCompressionMethod, method_name(c.method));
}

std::optional<BranchFilter> branch_filter(std::span<const std::uint8_t> id) {
  // The one-byte id 0x04 is also treated as x86, matching its entry in kNames.
  if (method_is(id, method::kBcjX86) || method_is(id, std::array<std::uint8_t, 1>{0x04})) return BranchFilter::X86;
  if (method_is(id, method::kPpc)) return BranchFilter::PowerPc;
  if (method_is(id, method::kIa64)) return BranchFilter::Ia64;
  if (method_is(id, method::kArm)) return BranchFilter::Arm;
  if (method_is(id, method::kArmThumb)) return BranchFilter::ArmThumb;
  if (method_is(id, method::kArm64)) return BranchFilter::Arm64;
  if (method_is(id, method::kSparc)) return BranchFilter::Sparc;
  if (method_is(id, method::kDelta)) return BranchFilter::Delta;
  return std::nullopt;
}

}  // namespace

// Lengths must match, so {0x03} is Delta while {0x03, 0x01, 0x01} is LZMA. An unknown id {0x12,
// 0xAB} gives "method 12AB", and an empty id gives "method (empty)".
std::string method_name(std::span<const std::uint8_t> id) {
  for (const auto& n : kNames)
    if (std::equal(id.begin(), id.end(), n.id.begin(), n.id.end())) return n.name;
  static const char* hex = "0123456789ABCDEF";
  std::string s = "method ";
  for (std::uint8_t b : id) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  if (id.empty()) s += "(empty)";
  return s;
}

SevenZResult<std::unique_ptr<Reader>> open_coder(const Coder& c, std::vector<std::unique_ptr<Reader>> inputs,
                                                 std::uint64_t out_size, const DecodeContext& ctx) {
  std::span<const std::uint8_t> id = c.method;
  std::span<const std::uint8_t> props = c.props;
  // A coder with more than one output is refused before its inputs are examined.
  if (c.num_out != 1) return unexpected(unsupported(c));
  // BCJ2 is the only coder here with four inputs; every other coder needs exactly one.
  if (method_is(id, method::kBcj2)) {
    if (inputs.size() != 4) return unexpected(unsupported(c));
    return open_bcj2(std::move(inputs), out_size);
  }
  if (inputs.size() != 1) return unexpected(unsupported(c));
  std::unique_ptr<Reader> in = std::move(inputs[0]);
  // Copy passes its input on unchanged.
  if (method_is(id, method::kCopy)) return in;
  // LZMA, LZMA2 and PPMD are bounded by max_memory. LZMA2 and BZip2 also receive the thread count.
  if (method_is(id, method::kLzma2)) return open_lzma2(props, std::move(in), out_size, ctx.max_memory, ctx.threads);
  if (method_is(id, method::kLzma)) return open_lzma(props, std::move(in), out_size, ctx.max_memory);
  // The branch converters and Delta share one reader type, whose mode branch_filter picks.
  if (auto f = branch_filter(id)) return open_branch_filter(*f, props, std::move(in));
  if (method_is(id, method::kPpmd)) return open_ppmd(props, std::move(in), out_size, ctx.max_memory);
  if (method_is(id, method::kDeflate)) return open_deflate(std::move(in));
  if (method_is(id, method::kDeflate64)) return codec::make_deflate64_decoder(std::move(in));
  if (method_is(id, method::kBzip2)) return codec::make_bzip2_decoder(std::move(in), ctx.threads);
  // The password and key cache come from the context, so an empty password fails here with
  // PasswordRequired.
  if (method_is(id, method::kAes256Sha256)) return open_aes(props, std::move(in), ctx.password, ctx.keys);
  // Any other id ends here as UnsupportedCompressionMethod, including ids that kNames names but
  // nothing above decodes.
  return unexpected(unsupported(c));
}

}  // namespace hz::sevenz
