/*
 * Parses multipart form bodies written out by hand, from the boundary in the content type to the
 * parts with their names, file names, types and data. One form is read in full, a set of broken
 * ones is refused, and generated forms probe the limits on the number of parts and on the size of
 * a part's header. Errors come back in the result, and the limit tests compare their exact text.
 */
#include "services/core/multipart.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keldrin::services {
namespace {

TEST(Multipart, ReadsTheFormOfABlobUpload) {
  const std::string boundary = "----formdata-undici-0123";
  ASSERT_EQ(multipart_boundary("multipart/form-data; boundary=" + boundary), boundary);
  // The second part's data contains a line of two dashes, which starts like a delimiter but lacks
  // the boundary and so must stay data. The boundary has four dashes of its own, which makes six
  // in front of the delimiter's name.
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
                           "31536000\r\n--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n\xff\xd8\r\n--\r\nbytes\r\n--" +
                           boundary + "--\r\n";
  auto parts = parse_multipart(body, boundary);
  ASSERT_TRUE(parts.ok()) << parts.error();
  ASSERT_EQ(parts.value().size(), 2u);
  EXPECT_EQ(parts.value()[0].name, "cacheControl");
  EXPECT_EQ(parts.value()[0].data, "31536000");
  // A plain field has no file name at all, which is distinct from an empty one.
  EXPECT_FALSE(parts.value()[0].filename);
  EXPECT_EQ(parts.value()[1].name, "");
  EXPECT_EQ(parts.value()[1].filename, "blob");
  EXPECT_EQ(parts.value()[1].content_type, "image/jpeg");
  EXPECT_EQ(parts.value()[1].data, "\xff\xd8\r\n--\r\nbytes");
}

TEST(Multipart, RefusesBrokenForms) {
  const std::string b = "XyZ";
  // In order: no delimiter, data with no closing delimiter, a header with no blank line after it,
  // a part without Content-Disposition, and a header line without a colon.
  for (const std::string& body :
       {std::string("no boundary at all"),
        "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ntruncated",
        "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"",
        "--" + b + "\r\nX-Other: 1\r\n\r\ndata\r\n--" + b + "--",
        "--" + b + "\r\nbroken header line\r\n\r\ndata\r\n--" + b + "--"}) {
    EXPECT_FALSE(parse_multipart(body, b).ok()) << body;
  }
  EXPECT_EQ(multipart_boundary("application/json"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
}

// A form is read in one pass that stops at its bound: a form of the page's size passes, one
// part more is refused with a message that says why, and so is a part whose header never ends
// within its bound, however long the body goes on.
TEST(Multipart, StopsAtItsBoundOnPartsAndPartHeaders) {
  const auto form = [](std::size_t parts, const std::string& header = {}) {
    std::string body;
    for (std::size_t i = 0; i < parts; ++i) {
      // The three line ends close the last header line, give the blank line, and lead into the
      // next delimiter, so the part's data is empty.
      body += "--B\r\nContent-Disposition: form-data; name=\"f\"" +
              (header.empty() ? "" : "\r\n" + header) + "\r\n\r\n\r\n";
    }
    return body + "--B--\r\n";
  };
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> error;
  };
  // The accepted header is 40 bytes of Content-Disposition, 2 of line end, 7 of "X-Pad: " and
  // 16324 of padding: 16373, within 16384. The refused one comes to 16433.
  const Case cases[] = {
      {"16 parts", form(kMaxFormParts), std::nullopt},
      {"17 parts", form(kMaxFormParts + 1), "the form holds more than 16 parts"},
      {"two million empty parts", form(2'000'000), "the form holds more than 16 parts"},
      {"a header at its bound", form(1, "X-Pad: " + std::string(kMaxPartHeaderBytes - 60, 'p')),
       std::nullopt},
      {"a header past its bound", form(1, "X-Pad: " + std::string(kMaxPartHeaderBytes, 'p')),
       "a form part's header is larger than 16384 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_multipart(c.body, "B");
    if (!c.error) {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), *c.error);
  }
}

}  // namespace
}  // namespace keldrin::services
