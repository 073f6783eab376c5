// Build-time generator: turns every file of the web build into a C++ source that defines
// a constant AssetTable (brotli bytes, one copy per distinct content, script hashes and a
// collision-free slot table for constant-time lookup).
//
//   keldrin-embed <web build dir> <output.cpp> <namespace> <function>
#include <brotli/encode.h>
#include <gumbo.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keldrin/shell/asset_table.hpp"

namespace fs = std::filesystem;

namespace {

struct SourceFile {
  std::string key;
  std::string bytes;
  std::size_t blob = 0;  // index of the stored copy
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "keldrin-embed: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string source_expression(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The text of every inline script element (no src attribute, non-empty), document order.
void collect_inline_scripts(const GumboNode* node, std::vector<std::string>& out) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  if (element.tag == GUMBO_TAG_SCRIPT && !gumbo_get_attribute(&element.attributes, "src")) {
    std::string text;
    for (unsigned i = 0; i < element.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
          child->type == GUMBO_NODE_WHITESPACE) {
        text += child->v.text.text;
      }
    }
    if (!text.empty()) out.push_back(std::move(text));
    return;
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    collect_inline_scripts(static_cast<const GumboNode*>(element.children.data[i]), out);
  }
}

std::vector<std::string> inline_script_hashes(const std::string& html) {
  GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> scripts;
  collect_inline_scripts(parsed->root, scripts);
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
  std::vector<std::string> hashes;
  for (const std::string& s : scripts) hashes.push_back(source_expression(s));
  return hashes;
}

// A C++ string literal; octal escapes never swallow a following digit by accident.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: keldrin-embed <web build dir> <output.cpp> <namespace> <function>");
  const fs::path dir = argv[1];
  const std::string ns = argv[3], function = argv[4];
  if (sodium_init() < 0) die("libsodium failed to initialise");
  if (!fs::is_directory(dir)) {
    die("the web build output " + dir.string() +
        " does not exist; build the page first (make web, or cd web && npm run build)");
  }
  if (!fs::is_regular_file(dir / "index.html")) {
    die("the web build output " + dir.string() + " has no index.html; rebuild the page");
  }

  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(
        {"/" + entry.path().lexically_relative(dir).generic_string(), read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });

  std::vector<std::string> blobs;
  std::map<std::string, std::size_t> blob_of_content;
  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (SourceFile& f : files) {
    auto [it, added] = blob_of_content.try_emplace(f.bytes, blobs.size());
    if (added) blobs.push_back(compress(f.bytes));
    f.blob = it->second;
    if (ends_with(f.key, ".js")) global_hashes.push_back(source_expression(f.bytes));
    if (ends_with(f.key, ".html")) {
      auto hashes = inline_script_hashes(f.bytes);
      if (!hashes.empty()) pages.emplace_back(f.key, std::move(hashes));
    }
  }
  std::sort(global_hashes.begin(), global_hashes.end());

  // A seed for which every key has a slot of its own.
  const std::size_t slot_count = std::max<std::size_t>(8, files.size() * 2);
  std::vector<std::int32_t> slots;
  std::uint64_t seed = 0;
  for (;; ++seed) {
    slots.assign(slot_count, -1);
    bool clash = false;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
      auto& slot = slots[keldrin::shell::asset_key_hash(files[i].key, seed) % slot_count];
      clash = slot >= 0;
      slot = static_cast<std::int32_t>(i);
    }
    if (!clash) break;
    if (seed > 1'000'000) die("no collision-free slot table found");
  }

  std::ostringstream out;
  out << "// Generated by keldrin-embed from " << dir.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n\n"
      << "#include \"keldrin/shell/asset_table.hpp\"\n\n"
      << "namespace " << ns << " {\nnamespace {\n\n"
      << "using keldrin::shell::AssetFile;\nusing keldrin::shell::PageScriptHashes;\n\n";
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    out << "constexpr std::uint8_t blob" << b << "[] = {";
    for (std::size_t i = 0; i < blobs[b].size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(blobs[b][i])) << ",";
    }
    out << "};\n";
  }
  out << "\nconstexpr AssetFile files[] = {\n";
  for (const SourceFile& f : files) {
    out << "    {" << literal(f.key) << ", {blob" << f.blob << ", sizeof blob" << f.blob << "}, "
        << f.bytes.size() << "},\n";
  }
  out << "};\n\nconstexpr std::int32_t slots[] = {";
  for (std::int32_t s : slots) out << s << ",";
  out << "};\n\n";
  auto emit_list = [&](const std::string& name, const std::vector<std::string>& items) {
    out << "constexpr std::string_view " << name << "[] = {";
    for (const std::string& item : items) out << "\n    " << literal(item) << ",";
    if (items.empty()) out << "\"\"";  // arrays may not be empty; the span below excludes it
    out << "};\n";
  };
  emit_list("global_hashes", global_hashes);
  for (std::size_t p = 0; p < pages.size(); ++p)
    emit_list("page" + std::to_string(p), pages[p].second);
  out << "constexpr PageScriptHashes pages[] = {";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    out << "\n    {" << literal(pages[p].first) << ", page" << p << "},";
  }
  if (pages.empty()) out << "{}";
  out << "};\n\n}  // namespace\n\n"
      << "keldrin::shell::AssetTable " << function << "() {\n"
      << "  return {files, slots, " << seed << "ull, {global_hashes, " << global_hashes.size()
      << "}, {pages, " << pages.size() << "}};\n}\n\n}  // namespace " << ns << "\n";

  const fs::path output = argv[2];
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    if (!file) die("cannot write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
}
