// The update check's HTTPS request, made in a short-lived process of its own (the program
// `keldrin-update-check`, beside the release tools module). A check runs at start and every
// few hours; made in the program itself, it would leave libcurl and the TLS stacks it
// initialises (several megabytes) in the long-running program for the rest of its life.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "keldrin/base/result.hpp"
#include "keldrin/updater/http.hpp"

namespace keldrin::updater {

// What a check answers for an endpoint the release tools refuse, made here or in the helper.
inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Where the helper sits: beside the release tools module at `module`.
std::filesystem::path check_helper_path(const std::filesystem::path& module);

// The helper at a path, opened when this is made and run from that open file ever after, as
// the release tools module is: once an update has replaced the install tree, the helper at
// the same path belongs to another build, and this run keeps checking through its own.
class CheckHelper {
 public:
  explicit CheckHelper(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<HttpResponse> http_get_in_helper(const CheckHelper& helper, const std::string& url,
                                                 const std::string& accept,
                                                 const HttpOptions& options);
  struct File;
  std::filesystem::path path_;
  std::shared_ptr<const File> file_;  // shared by copies of this environment
};

// `http_get` run by `helper`: the same answer, or the same error text. The helper is ended
// when the request outlives its deadline by a margin or `options.cancel` is set.
Result<HttpResponse> http_get_in_helper(const CheckHelper& helper, const std::string& url,
                                        const std::string& accept, const HttpOptions& options);

}  // namespace keldrin::updater
