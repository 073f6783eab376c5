// The update check's HTTPS request, made in a short-lived process of its own (the program
// `keldrin-update-check`, beside the release tools module). A check runs at start and every
// few hours; made in the program itself, it would leave libcurl and the TLS stacks it
// initialises (several megabytes) in the long-running program for the rest of its life.
#pragma once

#include <filesystem>
#include <string>

#include "keldrin/base/result.hpp"
#include "keldrin/updater/http.hpp"

namespace keldrin::updater {

// What a check answers for an endpoint the release tools refuse, made here or in the helper.
inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Where the helper sits: beside the release tools module at `module`.
std::filesystem::path check_helper_path(const std::filesystem::path& module);

// `http_get` run by the helper at `helper`: the same answer, or the same error text. The
// helper is ended when the request outlives its deadline by a margin or `options.cancel` is
// set.
Result<HttpResponse> http_get_in_helper(const std::filesystem::path& helper, const std::string& url,
                                        const std::string& accept, const HttpOptions& options);

}  // namespace keldrin::updater
