/*
 * Stores one item in the default collection with a blocking libsecret call, and turns the outcome
 * into a string a test can compare with "".
 */
#include "plant.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "keldrin/credentials/store.hpp"

namespace keldrin::testing {

std::string plant_foreign_item(const std::string& account, const std::string& bytes) {
  static const SecretSchema schema = {"org.example.Other",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  // The explicit length lets NUL and non-UTF-8 bytes through intact; the value is unreferenced on
  // both return paths.
  const std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"),
      &secret_value_unref);
  // A string_view promises no terminator, so the copy supplies one for the C call.
  const std::string service(kService);
  GError* error = nullptr;
  // The attributes are name and value pairs in a variable argument list, which the last nullptr
  // must end.
  if (secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted", value.get(),
                                        nullptr, &error, "service", service.c_str(), "account",
                                        account.c_str(), nullptr)) {
    return {};
  }
  // Copied before the error that owns the text is freed; the fallback keeps a failure without an
  // error from looking like success.
  std::string message = error ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return message;
}

}  // namespace keldrin::testing
