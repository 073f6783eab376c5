/*
 * Decodes minisign public keys and signatures and checks a file against them with libsodium. A
 * caller decodes a key and a signature, passes both to verify_file with the path, and then reads
 * the release's version with signed_version. verify_file compares the key ids, then checks the
 * signature over the file's contents, then the global signature over the trusted comment.
 * signed_version checks nothing itself, so its answer counts only after verify_file has succeeded
 * on the same signature. Calls share no state beyond the one-time set-up of libsodium.
 */
#include "keldrin/updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "unique_fd.hpp"

namespace keldrin::updater {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kVerificationFailed = "The signature verification failed";

// The static is initialised once even when several threads call this together. sodium_init returns
// 1 if the library was already set up, so only a negative result is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes padded standard base64, skipping line breaks; other foreign characters give nullopt. The
// buffer is deliberately a little large: 8 characters get 8 / 4 * 3 + 3 = 9 bytes for at most 6
// decoded ones, and the surplus is cut off at the end.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given a place to store the end pointer, sodium_base642bin stops at a foreign character and
  // still returns 0, so the end must be compared with the end of the text to catch trailing junk.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into the caller's text, which must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Unmaps on each way out of verify_data. It cannot be copied, since two owners would unmap the
// same range twice.
class Mapping {
 public:
  Mapping(void* addr, std::size_t size) : addr_(addr), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (addr_ != MAP_FAILED && size_ > 0) munmap(addr_, size_);
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(addr_); }

 private:
  void* addr_;
  std::size_t size_;
};

Status verify_data(const MinisignPublicKey& key, const MinisignSignature& sig, int fd,
                   std::size_t size) {
  // Here the signature covers a 64-byte BLAKE2b digest, so the file is read in 64 KiB pieces and
  // memory use does not grow with its size. Reading starts at the descriptor's current position,
  // which must therefore be the start of the file.
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0)
        return make_error(std::string("Failed to read the update: ") + std::strerror(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
      return make_error(kVerificationFailed);
    }
    return ok_status();
  }
  // Legacy signatures cover the raw data, which Ed25519 must see in one piece.
  void* addr = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (addr == MAP_FAILED) {
    return make_error(std::string("Failed to read the update: ") + std::strerror(errno));
  }
  Mapping mapping(addr, size);
  static const unsigned char empty = 0;
  if (crypto_sign_verify_detached(sig.signature.data(), size > 0 ? mapping.data() : &empty, size,
                                  key.key.data()) != 0) {
    return make_error(kVerificationFailed);
  }
  return ok_status();
}

}  // namespace

// Base64 is undone twice: the outer layer gives the text of the key file, whose second line is the
// encoded key.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  auto file = from_base64(base64_file);
  if (!file) return make_error(kInvalidEncoding);
  std::string text(file->begin(), file->end());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) {
    return make_error(kInvalidEncoding);
  }
  auto raw = from_base64(lines[1]);
  // 42 bytes: a 2-byte algorithm tag, the 8-byte key id from offset 2 and the 32-byte Ed25519 key
  // from offset 10.
  if (!raw || raw->size() != 2 + 8 + 32) return make_error(kInvalidEncoding);
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return make_error("Unexpected signature algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> decode_signature(std::string_view base64_file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  auto file = from_base64(base64_file);
  if (!file) {
    return make_error(
        "The signature could not be decoded; check that it is valid base64. It must be the "
        "contents of the .sig file made when the release was packaged, as one string.");
  }
  std::string text(file->begin(), file->end());
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The four lines needed are the untrusted comment, the signature, the trusted comment and the
  // global signature; further lines are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], kTrusted)) {
    return make_error(kInvalidEncoding);
  }
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64) {
    return make_error(kInvalidEncoding);
  }
  MinisignSignature sig;
  // The case of the second letter decides how verify_data works: "Ed" signs the raw file, "ED" its
  // digest.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return make_error("Unexpected signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept without its prefix, because the global signature covers only the text after it. It is
  // copied because lines[2] points into a local string.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                   const std::filesystem::path& file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  // The id is just a label and proves nothing; comparing it first gives a wrong key a clearer
  // error than a failed verification.
  if (key.key_id != sig.key_id) {
    return make_error("The signature was created with a different key than the one provided");
  }
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(std::string("Failed to read the update: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    return make_error(std::string("Failed to read the update: ") + std::strerror(errno));
  }
  if (auto status = verify_data(key, sig, fd.get(), static_cast<std::size_t>(st.st_size));
      !status) {
    return status;
  }
  // The trusted comment is only trusted once the global signature over it holds.
  std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return make_error(kVerificationFailed);
  }
  return ok_status();
}

// Fields are separated by tabs and the first one starting with "version:" wins:
// "timestamp:1\tversion:1.2.0" gives "1.2.0". Without such a field the result is nullopt.
std::optional<std::string> signed_version(const MinisignSignature& sig) {
  std::string_view rest = sig.trusted_comment;
  while (true) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    if (starts_with(field, "version:")) {
      field.remove_prefix(8);
      while (!field.empty() && field.front() == 'v') field.remove_prefix(1);
      return std::string(field);
    }
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace keldrin::updater
