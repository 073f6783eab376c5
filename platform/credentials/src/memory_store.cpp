/*
 * Keeps secrets in a map keyed by service and account. Reading, writing and removing each count
 * the call first, then return the preset failure if one is set, so a failed call still counts but
 * leaves the map untouched.
 */
#include "keldrin/credentials/memory_store.hpp"

namespace keldrin::credentials {

StoreResult<std::string> MemoryStore::read_secret(const EntryId& id) {
  ++calls_;
  if (failure_) return StoreResult<std::string>::failure(*failure_);
  const auto it = items_.find({id.service, id.account});
  if (it == items_.end()) return StoreResult<std::string>::failure({ErrorKind::no_entry, {}, {}});
  return it->second;
}

StoreResult<Unit> MemoryStore::write_secret(const EntryId& id, std::string_view secret) {
  ++calls_;
  if (failure_) return StoreResult<Unit>::failure(*failure_);
  items_[{id.service, id.account}] = std::string(secret);
  return Unit{};
}

StoreResult<Unit> MemoryStore::remove(const EntryId& id) {
  ++calls_;
  if (failure_) return StoreResult<Unit>::failure(*failure_);
  if (items_.erase({id.service, id.account}) == 0) {
    return StoreResult<Unit>::failure({ErrorKind::no_entry, {}, {}});
  }
  return Unit{};
}

// Skips both the call count and the preset failure, so an entry can be put in place while failure_
// is set.
void MemoryStore::plant(const EntryId& id, std::string bytes) {
  items_[{id.service, id.account}] = std::move(bytes);
}

}  // namespace keldrin::credentials
