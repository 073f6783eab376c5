#include "services/core/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin::services {
namespace {

TEST(Multipart, ReadsTheFormOfABlobUpload) {
  const std::string boundary = "----formdata-undici-0123";
  ASSERT_EQ(multipart_boundary("multipart/form-data; boundary=" + boundary), boundary);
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
  EXPECT_FALSE(parts.value()[0].filename);
  EXPECT_EQ(parts.value()[1].name, "");
  EXPECT_EQ(parts.value()[1].filename, "blob");
  EXPECT_EQ(parts.value()[1].content_type, "image/jpeg");
  EXPECT_EQ(parts.value()[1].data, "\xff\xd8\r\n--\r\nbytes");
}

TEST(Multipart, RefusesBrokenForms) {
  const std::string b = "XyZ";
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

}  // namespace
}  // namespace keldrin::services
