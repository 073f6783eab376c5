#pragma once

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

// Splits a multipart/form-data body into its parts. Fails on a body that does not follow
// the format (missing boundary lines, missing closing delimiter, broken part headers).
Result<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace keldrin::services
