// The time as the services write it: seconds since the Unix epoch for expiry checks, ISO 8601
// text in UTC for stored and logged times.
#pragma once

#include <cstdint>
#include <string>

namespace keldrin::services {

std::int64_t epoch_seconds();

// Now, with milliseconds and a trailing Z.
std::string iso_now();
// A time given in seconds since the epoch, with ".000Z".
std::string iso_time(std::int64_t unix_seconds);

}  // namespace keldrin::services
