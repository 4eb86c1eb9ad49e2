/*
 * Serves the page's embedded files, kept Brotli-compressed in the program, and the raw script
 * interface. find_asset maps a request path to one of four fixed table entries, and decode_asset
 * inflates that entry on demand. The script interface is not in the table and is returned
 * uncompressed.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

extern const unsigned char hz_ui_index_html[], hz_ui_app_js[], hz_ui_style_css[], hz_ui_logo_svg[], hz_script_api_js[];
extern const std::size_t hz_ui_index_html_size, hz_ui_app_js_size, hz_ui_style_css_size, hz_ui_logo_svg_size,
    hz_script_api_js_size;

namespace hz::shell {

namespace {

// Each size is held by address, so building this table never reads another object's value during
// static initialization.
const std::array<Asset, 4> kAssets = {{
    {"/index.html", "text/html; charset=utf-8", hz_ui_index_html, &hz_ui_index_html_size},
    {"/app.js", "text/javascript; charset=utf-8", hz_ui_app_js, &hz_ui_app_js_size},
    {"/style.css", "text/css; charset=utf-8", hz_ui_style_css, &hz_ui_style_css_size},
    {"/logo.svg", "image/svg+xml", hz_ui_logo_svg, &hz_ui_logo_svg_size},
}};

}  // namespace

const Asset* find_asset(std::string_view path) {
  // A bare "/" is served as the index. Any other path must match exactly, so "/index" gives null.
  if (path == "/") path = "/index.html";
  for (const auto& a : kAssets)
    if (a.path == path) return &a;
  return nullptr;
}

Expected<std::string, std::string> decode_asset(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return unexpected(std::string("out of memory"));
  std::string out;
  std::array<uint8_t, 65536> buf;
  const uint8_t* in = asset.compressed;
  size_t in_left = *asset.compressed_size;
  // Every call is handed the whole input at once. So NEEDS_MORE_INPUT can only mean the data was
  // cut short. NEEDS_MORE_OUTPUT loops with the buffer reused, after its bytes were appended.
  for (;;) {
    uint8_t* next_out = buf.data();
    size_t out_left = buf.size();
    auto r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - out_left);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR || r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return unexpected(std::string("embedded file ") + std::string(asset.path) + " is damaged");
  }
}

std::string_view script_api_source() {
  return {reinterpret_cast<const char*>(hz_script_api_js), hz_script_api_js_size};
}

}  // namespace hz::shell
