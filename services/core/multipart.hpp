#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

// One part of a multipart/form-data body. `data` points into the parsed body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty when the part names none
  std::string_view data;
};

// The media type of a Content-Type value: what comes before its parameters, trimmed, in lower
// case ("multipart/form-data", "application/json").
std::string media_type(std::string_view content_type);

// The boundary parameter of a multipart/form-data content type, if it is one.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts a form may hold: the page's forms carry one file and a few fields.
inline constexpr std::size_t kMaxFormParts = 16;
// The header lines of one part, together.
inline constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

// Splits a multipart/form-data body into its parts, in one pass that stops at the first
// fault. Fails on a body that does not follow the format (missing boundary lines, missing
// closing delimiter, broken part headers) and on one of more than `max_parts` parts or with a
// part header past kMaxPartHeaderBytes, so that what a form costs never grows with the number
// of parts it claims.
Result<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary,
                                              std::size_t max_parts = kMaxFormParts);

}  // namespace keldrin::services
