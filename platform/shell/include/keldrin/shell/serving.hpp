// Answers the web view's requests of the private origin from the embedded AssetTable,
// applying the content security policy to pages. Pure: no file system, no GTK; safe to
// call from worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/shell/asset_table.hpp"

namespace keldrin::shell {

// The private origin the page is served from.
inline constexpr std::string_view private_scheme = "keldrin";
inline constexpr std::string_view private_origin = "keldrin://localhost";

// Fixed words in stored pages that serving replaces by a fresh nonce per occurrence.
inline constexpr std::string_view script_nonce_placeholder = "__KELDRIN_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__KELDRIN_STYLE_NONCE__";

// A fixed word of the program's own in its pages and what a page is served with in its place
// (e.g. what the program knows at the moment the page is asked for). Values are limited to
// lower-case letters, digits and "-", so no value can add markup or script: a word whose
// value is anything else, or empty, stays as written. Words inside an inline script would
// change the script's hash, which the policy admits it by: put them in attributes or text.
struct PageWord {
  std::string word;
  std::string value;
};
using PageWords = std::vector<PageWord>;

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::string body;

  // The value of header `name` (exact case), or empty.
  std::string_view header(std::string_view name) const;
};

// Draws one nonce: 8 bytes of the system's entropy source as an unsigned number.
using NonceSource = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> system_nonce();

// Serves `uri` (the request's full address), with `words` replaced in pages (HTML files)
// only. Fails only when a nonce cannot be drawn.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view csp,
                                  std::string_view uri, const NonceSource& nonce = system_nonce,
                                  const PageWords& words = {});

// The MIME type for `bytes` requested as `path`: leading bytes first, then the extension.
std::string_view content_type_for(std::string_view path, std::string_view bytes);

}  // namespace keldrin::shell
