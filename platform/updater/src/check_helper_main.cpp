// keldrin-update-check: one GET of an update manifest for the program (check_helper.hpp).
//
//   keldrin-update-check URL ACCEPT USER_AGENT DEADLINE_MS MAX_BODY CA_FILE [TRUSTED_ORIGIN...]
//
// CA_FILE is "" for the system's trust store. Writes the status, a newline and the body and
// exits 0; or writes the error and exits 1.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "keldrin/updater/check_helper.hpp"
#include "keldrin/updater/http.hpp"

namespace {

int answer(const std::string& text, int code) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? code : 2;
}

}  // namespace

int main(int argc, char** argv) {
  using keldrin::updater::HttpOptions;
  if (argc < 7) return answer("keldrin-update-check: wrong arguments", 1);
  HttpOptions options;
  try {
    options.user_agent = argv[3];
    options.deadline = std::chrono::milliseconds(std::stoll(argv[4]));
    options.max_body = std::stoull(argv[5]);
  } catch (const std::exception&) {
    return answer("keldrin-update-check: wrong arguments", 1);
  }
  if (*argv[6] != '\0') options.ca_file = argv[6];
  for (int i = 7; i < argc; ++i) options.trusted_origins.emplace_back(argv[i]);
  // The address given is the endpoint's (redirects are checked inside the request).
  if (!keldrin::updater::check_address(argv[1], options.trusted_origins)) {
    return answer(keldrin::updater::kInsecureEndpoint, 1);
  }
  auto response = keldrin::updater::http_get(argv[1], argv[2], options);
  if (!response) return answer(response.error(), 1);
  return answer(std::to_string(response.value().status) + "\n" + response.value().body, 0);
}
