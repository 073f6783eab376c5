// Fresh random identifiers: UUID v4 text for rows, hex tokens for secrets and server-named files.
#pragma once

#include <cstddef>
#include <string>

namespace keldrin::services {

std::string new_uuid();
// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);

}  // namespace keldrin::services
