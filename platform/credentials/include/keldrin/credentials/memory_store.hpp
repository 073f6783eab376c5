#pragma once

#include <map>
#include <string>
#include <utility>

#include "keldrin/credentials/store.hpp"

namespace keldrin::credentials {

// A store that lives in this process only: for tests and benchmarks that need the
// command layer without a Secret Service. Unlike the real backends it has to hold the
// values, since it is the store itself.
class MemoryStore final : public CredentialStore {
 public:
  StoreResult<std::string> read_secret(const EntryId& id) override;
  StoreResult<Unit> write_secret(const EntryId& id, std::string_view secret) override;
  StoreResult<Unit> remove(const EntryId& id) override;

  // How many items it holds, and how many calls reached it: lets tests prove that a
  // refused call never touched the store.
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] std::size_t calls() const { return calls_; }

  // Plants raw bytes, as another program sharing the store might.
  void plant(const EntryId& id, std::string bytes);
  // Makes every later call fail with this error (a locked or missing store).
  void fail_with(StoreError error) { failure_ = std::move(error); }

 private:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::string> items_;
  std::size_t calls_ = 0;
  std::optional<StoreError> failure_;
};

}  // namespace keldrin::credentials
