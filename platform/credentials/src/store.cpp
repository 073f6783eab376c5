#include "keldrin/credentials/store.hpp"

#include <cstdint>

namespace keldrin::credentials {

std::string StoreError::text() const {
  switch (kind) {
    case ErrorKind::no_entry:
      return "No matching entry found in secure storage";
    case ErrorKind::no_storage_access:
      return "Couldn't access platform secure storage: " + detail;
    case ErrorKind::platform_failure:
      return "Platform secure storage failure: " + detail;
    case ErrorKind::bad_encoding:
      return "Data is not UTF-8 encoded";
    case ErrorKind::invalid_attribute:
      return "Attribute " + detail + " is invalid: " + reason;
  }
  return "Platform secure storage failure: " + detail;
}

StoreResult<EntryId> entry(std::string_view key) {
  if (key.empty()) {
    return StoreResult<EntryId>::failure({ErrorKind::invalid_attribute, "user", "cannot be empty"});
  }
  return EntryId{std::string(kService), std::string(key)};
}

bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

StoreResult<std::string> get_password(CredentialStore& store, const EntryId& id) {
  auto secret = store.read_secret(id);
  if (!secret.ok()) return secret;
  if (!is_utf8(secret.value())) {
    return StoreResult<std::string>::failure({ErrorKind::bad_encoding, {}, {}});
  }
  return secret;
}

}  // namespace keldrin::credentials
