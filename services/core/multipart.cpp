/*
 * Reads form uploads: the boundary comes out of the Content-Type value, and the body is then
 * walked from one boundary line to the next, each part's headers parsed before its data is cut
 * out. The small text helpers trim and lower-case names so that headers match however a client
 * writes them. The parts' data are views, so the body has to outlive the parts returned.
 */
#include "services/core/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace keldrin::services {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 may be; hence the
  // unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `key` in a header value such as `form-data; name="file"; filename="upload"`.
std::optional<std::string> header_parameter(std::string_view value, std::string_view key) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = trim(value.substr(pos + 1));
    const auto eq = rest.find('=');
    const auto next = rest.find(';');
    // An '=' past the next ';' belongs to a later parameter: in `form-data; a; name=x` the bare
    // `a` is passed over and `name` is found on the next round. `key` must be given in lower case,
    // as only the header's side is lowered.
    if (eq != std::string_view::npos && (next == std::string_view::npos || eq < next) &&
        lower(trim(rest.substr(0, eq))) == key) {
      std::string_view raw = trim(rest.substr(eq + 1));
      if (!raw.empty() && raw.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < raw.size(); ++i) {
          // A backslash takes the next character literally, so `"a\"b"` gives `a"b` and the
          // escaped quote does not end the value.
          if (raw[i] == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
          } else if (raw[i] == '"') {
            return out;
          } else {
            out += raw[i];
          }
        }
        // A quoted value that never closes counts as no parameter at all, not as a shortened one.
        return std::nullopt;
      }
      return std::string(trim(raw.substr(0, raw.find(';'))));
    }
    const auto offset = value.size() - rest.size();
    pos = next == std::string_view::npos ? std::string_view::npos : offset + next;
  }
  return std::nullopt;
}

}  // namespace

std::string media_type(std::string_view content_type) {
  return lower(trim(content_type.substr(0, content_type.find(';'))));
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (media_type(content_type) != "multipart/form-data") return std::nullopt;
  auto boundary = header_parameter(content_type, "boundary");
  // An empty boundary would make every "--" in the body look like a delimiter, so it is refused
  // along with overlong ones.
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

Result<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary,
                                              std::size_t max_parts) {
  const std::string delimiter = "--" + std::string(boundary);
  const std::string separator = "\r\n" + delimiter;

  // Whatever stands before the first delimiter is skipped. That delimiter may open the body, so it
  // is sought without the leading line break that later ones need.
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return make_error("the form has no boundary line");
  pos += delimiter.size();

  std::vector<FormPart> parts;
  while (true) {
    // At the top of each round `pos` stands right after a boundary, where "--" ends the form and a
    // line break opens another part. It is at most the body's size, so substr cannot throw; a body
    // that stops here yields an empty view and fails below.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return make_error("the form has a broken boundary line");
    pos += 2;
    // Tested once a further part is certain: with a limit of 16, sixteen parts followed by the
    // closing delimiter pass, and the boundary line of a seventeenth fails.
    if (parts.size() == max_parts) {
      return make_error("the form holds more than " + std::to_string(max_parts) + " parts");
    }

    // A header end is looked for only as far as a header may reach.
    const auto header_end =
        body.substr(0, std::min(body.size(), pos + kMaxPartHeaderBytes + 4)).find("\r\n\r\n", pos);
    // The search window spans the largest header plus its four closing bytes. If the body goes on
    // past the window, the header is too large; otherwise the body itself ran out.
    if (header_end == std::string_view::npos) {
      return make_error(body.size() > pos + kMaxPartHeaderBytes + 4
                            ? "a form part's header is larger than " +
                                  std::to_string(kMaxPartHeaderBytes) + " bytes"
                            : "a form part has no header end");
    }
    FormPart part;
    bool has_disposition = false;
    std::string_view headers = body.substr(pos, header_end - pos);
    while (!headers.empty()) {
      const auto line_end = std::min(headers.find("\r\n"), headers.size());
      const std::string_view line = headers.substr(0, line_end);
      // The last header line has no line break of its own, as the blank line's bytes were cut off
      // with `header_end`; the clamp keeps the prefix within the view.
      headers.remove_prefix(std::min(line_end + 2, headers.size()));
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return make_error("a form part has a broken header");
      const std::string name = lower(trim(line.substr(0, colon)));
      const std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (lower(trim(value.substr(0, value.find(';')))) != "form-data") {
          return make_error("a form part is not form-data");
        }
        auto field = header_parameter(value, "name");
        if (!field) return make_error("a form part has no name");
        part.name = std::move(*field);
        part.filename = header_parameter(value, "filename");
        has_disposition = true;
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) return make_error("a form part has no Content-Disposition");

    const auto data_start = header_end + 4;
    // The line break before a boundary belongs to the separator, not to the data. A file ending in
    // its own newline therefore keeps it, and boundary text in the middle of a line does not end
    // the part.
    const auto data_end = body.find(separator, data_start);
    if (data_end == std::string_view::npos)
      return make_error("the form ends before its last boundary");
    part.data = body.substr(data_start, data_end - data_start);
    parts.push_back(std::move(part));
    pos = data_end + separator.size();
  }
}

}  // namespace keldrin::services
