/*
 * Checks the readers that turn JSON command arguments into option structs, the exact refusal texts
 * they give, and the writers of listings and failure lists. Each reader takes either an object
 * with named keys or an array with the fields in order. It returns the struct, or a text that says
 * why the input was refused.
 */
#include "commands/json_forms.h"

#include <gtest/gtest.h>

namespace hz::app {
namespace {

json parse(const char* text) { return json::parse(text); }

TEST(JsonForms, ExtractOptionsAccepted) {
  // Absent keys fall back to defaults: no password, no entry filter, Replace on overwrite, and
  // keep_going false.
  auto empty = read_extract_options(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->password);
  EXPECT_FALSE(empty->only);
  EXPECT_EQ(empty->overwrite, OverwritePolicy::Replace);
  EXPECT_FALSE(empty->keep_going);

  // An empty password is kept as present, not turned into none. The unknown key is ignored, and
  // the overwrite policy can be a one-key map whose value is null.
  auto full = read_extract_options(parse(R"({"password":"","only":["a","b\\c"],"overwrite":{"skip":null},
                                             "keep_going":true,"unknown":5})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->password, std::optional<std::string>(""));
  EXPECT_EQ(full->only, (std::optional<std::vector<std::string>>({"a", "b\\c"})));
  EXPECT_EQ(full->overwrite, OverwritePolicy::Skip);
  EXPECT_TRUE(full->keep_going);

  // Arrays of two and four elements are accepted; lengths 0, 1 and 5 are refused in the table
  // below.
  auto array = read_extract_options(parse(R"([null, null])"));
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->only);
  auto array4 = read_extract_options(parse(R"(["pw", [], "rename", false])"));
  ASSERT_TRUE(array4);
  EXPECT_EQ(array4->overwrite, OverwritePolicy::Rename);
  EXPECT_EQ(array4->only, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST(JsonForms, CompressOptionsDefaultsAndForms) {
  // Only format is required: level defaults to 5 and threads to 0, and the comment key is ignored.
  auto only_format = read_compress_options(parse(R"({"format":"7z","comment":"ignored"})"));
  ASSERT_TRUE(only_format);
  EXPECT_EQ(only_format->format, ArchiveFormat::SevenZ);
  EXPECT_EQ(only_format->level, 5u);
  EXPECT_FALSE(only_format->password);
  EXPECT_FALSE(only_format->encrypt_names);
  EXPECT_FALSE(only_format->zip_zstd);
  EXPECT_EQ(only_format->threads, 0u);
  EXPECT_FALSE(only_format->solid_block_mb);

  // The array's seven places hold format, level, password, two flags, threads and the solid block
  // size. Here the format is given as a one-key map.
  auto array = read_compress_options(parse(R"([{"tar-gz":null}, 12, null, true, true, 3, 64])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->format, ArchiveFormat::TarGz);
  EXPECT_EQ(array->level, 12u);  // not clamped here
  EXPECT_EQ(array->threads, 3u);
  EXPECT_EQ(array->solid_block_mb, std::optional<std::uint32_t>(64));
  // A one-element array holding just the format is accepted, though the empty array is refused
  // below.
  EXPECT_TRUE(read_compress_options(parse(R"(["zip"])")));
}

TEST(JsonForms, CompressReqForms) {
  auto obj = read_compress_req(parse(R"({"sources":["a","b"],"dest":"x.zip","options":{"format":"zip"},
                                         "split_mb":null})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->sources, (std::vector<std::string>{"a", "b"}));
  // A null split_mb reads as absent, while 0 is kept as a present zero.
  EXPECT_FALSE(obj->split_mb);
  auto zero = read_compress_req(parse(R"([["a"], "x.zip", ["zip"], 0])"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->split_mb, std::optional<std::uint64_t>(0));
}

TEST(JsonForms, RefusalTexts) {
  using Reader = std::string (*)(const json&);
  // Capture-free lambdas convert to the Reader pointer. Each one takes the refusal text, so every
  // input in the table must be refused.
  auto extract = [](const json& v) { return read_extract_options(v).error(); };
  auto compress = [](const json& v) { return read_compress_options(v).error(); };
  auto req = [](const json& v) { return read_compress_req(v).error(); };
  auto format = [](const json& v) { return read_archive_format(v).error(); };
  auto policy = [](const json& v) { return read_overwrite_policy(v).error(); };
  struct Case {
    Reader read;
    const char* input;
    const char* message;
  };
  // The texts name the length, type or value found and what was wanted. Overwrite and format names
  // are case-sensitive. 4294967296 is one above the largest u32, and an overwrite map must hold
  // exactly one key.
  const Case cases[] = {
      {extract, "[null]", "invalid length 1, expected struct ExtractOptions with 4 elements"},
      {extract, "[]", "invalid length 0, expected struct ExtractOptions with 4 elements"},
      {extract, "[null,null,\"skip\",false,1]", "invalid length 5, expected fewer elements in array"},
      {extract, "null", "invalid type: null, expected struct ExtractOptions"},
      {extract, R"({"overwrite":{"skip":1}})", "invalid type: integer `1`, expected unit variant"},
      {extract, R"({"overwrite":"Skip"})", "unknown variant `Skip`, expected one of `replace`, `skip`, `rename`"},
      {extract, R"({"overwrite":{}})", "invalid value: map, expected map with a single key"},
      {extract, R"({"overwrite":{"skip":null,"rename":null}})", "invalid value: map, expected map with a single key"},
      {extract, R"({"overwrite":3})", "invalid type: integer `3`, expected string or map"},
      {extract, R"({"keep_going":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {extract, R"({"only":[1]})", "invalid type: integer `1`, expected a string"},
      {compress, "[]", "invalid length 0, expected struct CompressOptions with 7 elements"},
      {compress, R"(["zip",5,null,false,false,0,null,1])", "invalid length 8, expected fewer elements in array"},
      {compress, "{}", "missing field `format`"},
      {compress, R"({"format":"zip","level":null})", "invalid type: null, expected u32"},
      {compress, R"({"format":"zip","level":-1})", "invalid value: integer `-1`, expected u32"},
      {compress, R"({"format":"zip","level":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {compress, R"({"format":"zip","threads":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {compress, R"({"format":"ZIP"})",
       "unknown variant `ZIP`, expected one of `zip`, `7z`, `rar`, `tar`, `tar-gz`, `tar-xz`, `tar-zst`, "
       "`tar-bz2`, `gz`, `xz`, `zst`, `bz2`"},
      {compress, "\"zip\"", "invalid type: string \"zip\", expected struct CompressOptions"},
      {req, "{}", "missing field `sources`"},
      {req, R"({"sources":[]})", "missing field `dest`"},
      {req, R"({"sources":[],"dest":"x"})", "missing field `options`"},
      {req, R"([[],"x",["zip"]])", "invalid length 3, expected struct CompressReq with 4 elements"},
      {req, R"([[],"x",["zip"],null,null])", "invalid length 5, expected fewer elements in array"},
      {req, R"({"sources":"a","dest":"x","options":["zip"]})", "invalid type: string \"a\", expected a sequence"},
      {format, "true", "invalid type: boolean `true`, expected string or map"},
      {policy, "[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(parse(c.input)), c.message) << c.input;
}

TEST(JsonForms, ListingInDeclaredOrder) {
  Listing l;
  l.format = ArchiveFormat::Zip;
  // Fields come out in declared order, not sorted: format, entries, encrypted, solid,
  // archive_size, and within each entry path, size, packed, is_dir, encrypted.
  l.entries.push_back({"index.html", 12, 10, false, false});
  l.archive_size = 180;
  // The largest 64-bit size, 18446744073709551615, must be written in full digits.
  l.entries.push_back({"a/b", 18446744073709551615u, 0, true, true});
  EXPECT_EQ(listing_text(l), R"({"format":"zip","entries":[{"path":"index.html","size":12,"packed":10,"is_dir":false,)"
                             R"("encrypted":false},{"path":"a/b","size":18446744073709551615,"packed":0,"is_dir":true,)"
                             R"("encrypted":true}],"encrypted":false,"solid":false,"archive_size":180})");
  // A default listing still writes every field, with entries as an empty array and archive_size 0.
  Listing empty;
  empty.format = ArchiveFormat::TarZst;
  empty.solid = true;
  EXPECT_EQ(listing_text(empty),
            R"({"format":"tar-zst","entries":[],"encrypted":false,"solid":true,"archive_size":0})");
}

// Names that need escaping or hold ill-formed UTF-8 come out as every other
// answer writes them.
TEST(JsonForms, ListingNamesEscapedLikeEveryAnswer) {
  // Plain ASCII, well-formed multi-byte UTF-8, quotes and backslashes, control bytes, an invalid
  // byte, a sequence cut short, and the empty name.
  const std::string names[] = {
      "plain.txt",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "quote\"back\\slash",
      "tab\tnew\nline\x01\x1F\x7F",
      "bad\xFF\xC3(",
      "cut\xE2\x82",
      "",
  };
  for (const auto& name : names) {
    Listing l;
    l.entries.push_back({name, 1, 1, false, false});
    std::string text = listing_text(l);
    json parsed = json::parse(text);
    // The raw text is cut from just after "path": (7 characters) up to ,"size". It must equal what
    // to_text writes for the same string.
    EXPECT_EQ(text.substr(text.find("\"path\":") + 7, text.find(",\"size\"") - text.find("\"path\":") - 7),
              to_text(json(name)))
        << name;
    // The text must also parse back to the same value as to_text's own output.
    EXPECT_EQ(parsed["entries"][0]["path"], json::parse(to_text(json(name)))) << name;
  }
}

TEST(JsonForms, FailuresAsPairsAndBadUtf8Replaced) {
  // Failures are written as [name, message] pairs, in the order given.
  EXPECT_EQ(to_text(entry_failures_json({{"index.html", "invalid checksum"}, {"(archive)", "x"}})),
            R"x([["index.html","invalid checksum"],["(archive)","x"]])x");
  // The ill-formed byte 0xFF is replaced by U+FFFD, written as the bytes EF BF BD.
  EXPECT_EQ(to_text(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace hz::app
