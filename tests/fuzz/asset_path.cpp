// Addresses of the private origin as the web view asks for them, through the program's asset
// serving: whatever the path, the answer is a file of the table (or the not-found answer) with
// header values that cannot end a header line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "keldrin/shell/asset_table.hpp"
#include "keldrin/shell/serving.hpp"

namespace keldrin::fuzz {
shell::AssetTable assets();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldrin;
  static const shell::AssetTable table = fuzz::assets();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t fixed = 42;
  const auto nonce = [&]() -> Result<std::uint64_t> { return fixed; };
  for (const std::string& uri : {std::string(shell::private_origin) + "/" + input,
                                 std::string(shell::private_origin) + input, input}) {
    const auto response =
        shell::serve_asset(table, "default-src 'self'; script-src 'self'", uri, nonce);
    if (!response) __builtin_trap();
    const auto& r = response.value();
    if (r.status != 200 && r.status != 500) __builtin_trap();
    for (const auto& [name, value] : r.headers) {
      if (value.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
