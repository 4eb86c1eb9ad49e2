// The 7z coders served by zlib and liblzma: which kind and text damaged or
// cut-short data and refused properties give.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include "deflate_raw.h"
#include "sevenz/coders.h"
#include "sevenz/format_ids.h"
#include "test_support.h"

namespace hz::sevenz {
namespace {

using hz::test::deflate_raw;

// The seed is fixed, so every call returns the same 3000 bytes, and open also passes that count as
// the expected output size.
std::vector<std::uint8_t> sample() { return hz::test::random_bytes(3000, 11); }

// Raw LZMA or LZMA2 data at preset 1, with the coder properties 7z stores.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> lzma_raw(const std::vector<std::uint8_t>& in,
                                                                         bool lzma2) {
  // The liblzma return codes are not checked. The props come from the same filter as the packed
  // data, so the two match.
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  std::vector<std::uint8_t> props(props_size);
  lzma_properties_encode(&filters[0], props.data());
  // Twice the input plus 1000 bytes leaves room for data that does not shrink. pos then holds the
  // packed length, and the vector is trimmed to it.
  std::vector<std::uint8_t> out(in.size() * 2 + 1000);
  std::size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size());
  out.resize(pos);
  return {out, props};
}

// Taking the vector by value leaves the caller's copy whole.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t keep) {
  v.resize(keep);
  return v;
}

// Builds a coder with one input and opens it. The output size is always sample().size(), so only
// packed forms of the sample can decode whole. max_memory defaults to 1 GiB.
SevenZResult<std::unique_ptr<Reader>> open(std::vector<std::uint8_t> method, std::vector<std::uint8_t> props,
                                           std::vector<std::uint8_t> data, std::uint64_t max_memory = 1ull << 30) {
  Coder c;
  c.method = std::move(method);
  c.props = std::move(props);
  std::vector<std::unique_ptr<Reader>> inputs;
  inputs.push_back(std::make_unique<MemoryReader>(std::move(data)));
  DecodeContext ctx;
  ctx.max_memory = max_memory;
  return open_coder(c, std::move(inputs), sample().size(), ctx);
}

const std::vector<std::uint8_t> kDeflate = {0x04, 0x01, 0x08};
const std::vector<std::uint8_t> kLzma = {0x03, 0x01, 0x01};
const std::vector<std::uint8_t> kLzma2 = {0x21};

TEST(SevenZCoderTexts, DamagedAndShortDataFailWithTheirTexts) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> method;
    std::vector<std::uint8_t> props;
    std::vector<std::uint8_t> data;
    IoErrorKind kind;
    const char* text;
  };
  auto deflated = deflate_raw(sample());
  auto [lzma, lzma_props] = lzma_raw(sample(), false);
  auto [lzma2, lzma2_props] = lzma_raw(sample(), true);
  // The damaged cases are 2000 bytes of 0xFF and must give InvalidData. The cut cases keep the
  // first half of sound packed data and must give UnexpectedEof with the shared text.
  const Case cases[] = {
      {"deflate damaged",
       kDeflate,
       {},
       std::vector<std::uint8_t>(2000, 0xFF),
       IoErrorKind::InvalidData,
       "Deflate data error"},
      {"deflate cut short",
       kDeflate,
       {},
       cut(deflated, deflated.size() / 2),
       IoErrorKind::UnexpectedEof,
       "unexpected end of packed data"},
      {"lzma cut short", kLzma, lzma_props, cut(lzma, lzma.size() / 2), IoErrorKind::UnexpectedEof,
       "unexpected end of packed data"},
      {"lzma2 damaged", kLzma2, lzma2_props, std::vector<std::uint8_t>(2000, 0xFF), IoErrorKind::InvalidData,
       "LZMA data error"},
      {"lzma2 cut short", kLzma2, lzma2_props, cut(lzma2, lzma2.size() / 2), IoErrorKind::UnexpectedEof,
       "unexpected end of packed data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening must succeed in every case, because the damage shows only once data is read.
    auto r = open(c.method, c.props, c.data);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::uint8_t> out;
    auto n = read_to_end(**r, out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, c.kind);
    EXPECT_EQ(n.error().text(), c.text);
  }
}

TEST(SevenZCoderTexts, SoundDataDecodes) {
  auto data = sample();
  auto [lzma, lzma_props] = lzma_raw(data, false);
  auto [lzma2, lzma2_props] = lzma_raw(data, true);
  // Deflate carries no properties. The LZMA coders take the bytes liblzma encoded next to the
  // packed data.
  for (auto& [method, props, packed] : {std::tuple{kDeflate, std::vector<std::uint8_t>{}, deflate_raw(data)},
                                        std::tuple{kLzma, lzma_props, lzma}, std::tuple{kLzma2, lzma2_props, lzma2}}) {
    auto r = open(method, props, packed);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::uint8_t> out;
    auto n = read_to_end(**r, out);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(out, data);
  }
}

TEST(SevenZCoderTexts, RefusedPropertiesNameTheCoder) {
  struct Case {
    std::vector<std::uint8_t> method;
    std::vector<std::uint8_t> props;
  };
  // Each case must fail in open itself, with empty data, and its text names which coder refused
  // the properties.
  const Case cases[] = {
      {kLzma, {0x5D, 0, 0}},
      {kLzma, {225, 0, 0, 1, 0}},
      {kLzma2, {41}},
      {kLzma2, {}},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    auto r = open(c.method, c.props, {});
    ASSERT_FALSE(r);
    texts.push_back(r.error().text());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Unsupported(\"LZMA properties\")", "Unsupported(\"LZMA properties\")",
                                      "Unsupported(\"LZMA2 properties\")", "Unsupported(\"LZMA2 properties\")"}));

  // A dictionary beyond the memory limit is refused before decoding.
  auto big = open(kLzma2, {20}, {}, 1024);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, SevenZErrorKind::MaxMemLimited);
}

}  // namespace
}  // namespace hz::sevenz
