/*
 * Turns a request address into a finished response: a file from the asset table, its headers and,
 * for an HTML page, a content security policy made for that one answer. serve_asset drives the
 * work. It normalises the path, tries a few table keys, then rewrites a page's words and nonce
 * placeholders and adds the drawn nonces to the parsed policy. The content type comes from the
 * leading bytes where they are known, otherwise from the file extension. The nonce source is
 * passed in by the caller, and its failure fails the whole request.
 */
#include "keldrin/shell/serving.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "keldrin/base/text.hpp"

namespace keldrin::shell {
namespace {

// Gives a table key without its leading slash: "/docs/" becomes "docs", and "/" becomes
// "index.html". The trailing slash goes before decoding, so one written as %2F is kept.
std::string normalise(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = lossy_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Directives keep the order of the stored text, so the served policy reads like it.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> policy;
  std::size_t start = 0;
  // When no semicolon is left, end is the text's size and start becomes size + 1, which ends the
  // loop. A trailing semicolon gives one more, empty part, which is dropped for want of a name.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    Directive directive;
    std::size_t word = 0;
    while (word < part.size()) {
      const std::size_t space = std::min(part.find(' ', word), part.size());
      // Two spaces in a row give an empty word, which is skipped. The first real word is the
      // directive's name and the later ones are its sources.
      if (space > word) {
        std::string token(part.substr(word, space - word));
        if (directive.name.empty()) {
          directive.name = std::move(token);
        } else {
          directive.sources.push_back(std::move(token));
        }
      }
      word = space + 1;
    }
    if (!directive.name.empty()) policy.push_back(std::move(directive));
    start = end + 1;
  }
  return policy;
}

std::string write_policy(const std::vector<Directive>& policy) {
  std::string text;
  for (const Directive& d : policy) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const std::string& source : d.sources) text += " " + source;
  }
  return text;
}

// Replaces every `placeholder` in `page` by a fresh nonce; returns the nonces in order.
Result<std::vector<std::string>> replace_nonces(std::string& page, std::string_view placeholder,
                                                const NonceSource& nonce) {
  std::vector<std::string> drawn;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    auto number = nonce();
    // The page may be half rewritten at this point; serve_asset discards it and returns the error.
    if (!number) return make_error(number.error());
    drawn.push_back(std::to_string(number.value()));
    page.replace(at, placeholder.size(), drawn.back());
    // The search goes on behind the inserted digits, so they are not scanned again.
    at += drawn.back().size();
  }
  return drawn;
}

// Limits a value to characters that cannot close a quoted attribute or open a tag wherever the
// word stands in the page. An empty value fails too, so its word stays in the page as it is.
bool plain_value(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void replace_words(std::string& page, const PageWords& words) {
  for (const PageWord& w : words) {
    // An empty word would be found at every position, and the loop would never end.
    if (w.word.empty() || !plain_value(w.value)) continue;
    std::size_t at = 0;
    while ((at = page.find(w.word, at)) != std::string::npos) {
      page.replace(at, w.word.size(), w.value);
      at += w.value.size();
    }
  }
}

void extend_directive(std::vector<Directive>& policy, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
  // With nothing to add, the configured policy stays as it is; not even 'self' is put in.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const Directive& d) { return d.name == name; });
  // A directive of its own replaces the fallback to default-src in the browser, so a new one
  // starts with 'self' below to keep the origin's own files loading. With nonce 42 the result is
  // "script-src 'self' 'nonce-42'".
  if (it == policy.end()) it = policy.insert(policy.end(), Directive{std::string(name), {}});
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const std::string& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (std::string_view h : hashes) sources.emplace_back(h);
}

// A signature matches when the data holds `bytes` at `offset`. The WebP entry, 4 bytes at offset
// 8, therefore needs at least 12 bytes of data.
struct Magic {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// The length is given explicitly because some signatures contain zero bytes, where a view made
// from the pointer alone would stop.
constexpr std::string_view bytes(const char* s, std::size_t n) {
  return {s, n};
}

const std::array kMagic{
    Magic{0, bytes("\x89PNG\r\n\x1a\n", 8), "image/png"},
    Magic{0, bytes("\xff\xd8\xff", 3), "image/jpeg"},
    Magic{0, bytes("GIF87a", 6), "image/gif"},
    Magic{0, bytes("GIF89a", 6), "image/gif"},
    Magic{8, bytes("WEBP", 4), "image/webp"},
    Magic{0, bytes("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    Magic{0, bytes("wOF2", 4), "application/font-woff"},
    Magic{0, bytes("wOFF", 4), "application/font-woff"},
    Magic{0, bytes("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
    Magic{0, bytes("OTTO", 4), "application/font-sfnt"},
    Magic{0, bytes("%PDF-", 5), "application/pdf"},
    Magic{4, bytes("ftyp", 4), "video/mp4"},
    Magic{0, bytes("\x1a\x45\xdf\xa3", 4), "video/webm"},
    Magic{0, bytes("OggS", 4), "audio/ogg"},
    Magic{0, bytes("ID3", 3), "audio/mpeg"},
    Magic{0, bytes("fLaC", 4), "audio/x-flac"},
    Magic{0, bytes("\x1f\x8b", 2), "application/gzip"},
    Magic{0, bytes("PK\x03\x04", 4), "application/zip"},
    Magic{0, bytes("\0asm", 4), "application/wasm"},
};

struct Extension {
  std::string_view extension;
  std::string_view type;
};

const std::array kExtensions{
    Extension{"bin", "application/octet-stream"},
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

// Names are compared with exact case and the first match wins; an absent header gives an empty
// view. The view points into this response and must not outlive it.
std::string_view AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

Result<std::uint64_t> system_nonce() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues behind
  // those already filled.
  while (filled < sizeof value) {
    const ssize_t n = getrandom(out + filled, sizeof value - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("failed to get random bytes");
    }
    filled += static_cast<std::size_t>(n);
  }
  return value;
}

std::string_view content_type_for(std::string_view path, std::string_view data) {
  // SVG is text without a fixed signature, so its extension decides.
  if (!ends_with(path, ".svg")) {
    for (const Magic& m : kMagic) {
      if (data.size() >= m.offset + m.bytes.size() &&
          data.substr(m.offset, m.bytes.size()) == m.bytes) {
        return m.type;
      }
    }
  }
  const std::size_t dot = path.rfind('.');
  // A path without a dot is compared whole, matches no entry and ends up as text/html.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const Extension& e : kExtensions) {
    if (e.extension == extension) return e.type;
  }
  return "text/html";
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view csp,
                                  std::string_view uri, const NonceSource& nonce,
                                  const PageWords& words) {
  // The query and fragment play no part in the lookup.
  std::string_view address = uri.substr(0, uri.find_first_of("?#"));
  const std::string_view path =
      starts_with(address, private_origin) ? address.substr(private_origin.size()) : "";

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(private_origin));

  // For "/about" the keys tried are "/about", "/about.html", "/about/index.html" and
  // "/index.html". The last lets a page handle its own routes, since an unknown path still gets
  // the start page.
  const std::string p = normalise(path);
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                    "/index.html"};
  const AssetFile* file = nullptr;
  for (const std::string& key : candidates) {
    if ((file = table.find(key)) != nullptr) break;
  }
  std::optional<std::string> body = file ? table.get(file->key) : std::nullopt;
  // Reached when not even the start page is in the table, or when the file found gives no content.
  if (!body) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = "asset not found: " + p;
    return response;
  }

  if (ends_with(file->key, ".html")) {
    std::string page = lossy_utf8(*body);
    // Words are replaced before the nonces are drawn, so this step cannot alter a nonce that the
    // policy must repeat exactly.
    replace_words(page, words);
    std::vector<Directive> policy = parse_policy(csp);
    auto script_nonces = replace_nonces(page, script_nonce_placeholder, nonce);
    if (!script_nonces) return make_error(script_nonces.error());
    extend_directive(policy, "script-src", script_nonces.value(),
                     table.script_hashes_for(file->key));
    auto style_nonces = replace_nonces(page, style_nonce_placeholder, nonce);
    if (!style_nonces) return make_error(style_nonces.error());
    extend_directive(policy, "style-src", style_nonces.value(), {});
    response.headers.emplace_back("Content-Security-Policy", write_policy(policy));
    body = std::move(page);
  }

  // The type follows the file that was found: a fallback to a page is a page, whatever
  // the requested name ended in.
  response.headers.emplace_back("Content-Type", std::string(content_type_for(file->key, *body)));
  // Moved only now, because the content type above is read from the body.
  response.body = std::move(*body);
  return response;
}

}  // namespace keldrin::shell
