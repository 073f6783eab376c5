#include "services/storage/storage.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>

#include "keldrin/base/text.hpp"
#include "services/core/clock.hpp"
#include "services/core/files.hpp"
#include "services/core/http.hpp"
#include "services/core/ids.hpp"
#include "services/core/multipart.hpp"
#include "services/storage/image_render.hpp"
#include "services/storage/object_path.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

constexpr std::string_view kUploadPrefix = "/storage/v1/object/";
constexpr std::string_view kPublicPrefix = "/storage/v1/object/public/";
constexpr std::string_view kRenderPrefix = "/storage/v1/render/image/public/";
constexpr std::string_view kDefaultCacheControl = "max-age=3600";

// Errors in the hosted storage's shape: the client library reads `statusCode`, `error` and
// `message` from the body, and the hosted service answers most of them with HTTP 400.
Response storage_error(http::status status, std::string_view status_code, std::string_view error,
                       std::string_view message) {
  return json_reply(status, {{"statusCode", status_code}, {"error", error}, {"message", message}});
}

std::filesystem::path objects_dir(const std::filesystem::path& data_dir) {
  return data_dir / "storage" / "objects";
}

// "max-age=N" from either the header form or the bare number the upload form carries.
std::string normalise_cache_control(std::string_view value) {
  if (value.empty()) return std::string(kDefaultCacheControl);
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    return "max-age=" + std::string(value);
  }
  return std::string(value);
}

struct BucketPath {
  std::string bucket;
  std::string path;
};

// Text that is served back as a header value: printable ASCII only, so that no stored value
// can end a header line or carry bytes a client would misread.
bool is_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Removes a written object file unless the upload that wrote it completes.
class FileGuard {
 public:
  explicit FileGuard(std::filesystem::path file) : file_(std::move(file)) {}
  ~FileGuard() {
    if (!file_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(file_, ignored);
    }
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  void keep() { file_.clear(); }

 private:
  std::filesystem::path file_;
};

// "<bucket>/<object path>" from the raw address, %-escapes decoded.
BucketPath split_bucket_path(std::string_view raw) {
  const std::string full = percent_decode(raw, false);
  const auto slash = full.find('/');
  if (slash == std::string::npos) return {full, ""};
  return {full.substr(0, slash), full.substr(slash + 1)};
}

// What a Range header asks of an object of `size` bytes: one stretch of it, from `first` to
// `last` inclusive; the whole object when it asks for none, names another unit, cannot be read
// or asks for several stretches (which a server may answer whole); or nothing it holds.
struct ByteRange {
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  bool unsatisfiable = false;
};
constexpr ByteRange kUnsatisfiable{std::nullopt, 0, true};

std::optional<std::uint64_t> parse_offset(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

ByteRange requested_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  if (!header.starts_with(kUnit)) return {};
  const std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
  const auto first = spec.substr(0, dash);
  const auto last = spec.substr(dash + 1);
  if (first.empty()) {
    // The last `suffix` bytes.
    const auto suffix = parse_offset(last);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    return {size - std::min(*suffix, size), size - 1};
  }
  const auto from = parse_offset(first);
  const auto to = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_offset(last);
  if (!from || !to || *to < *from) return {};
  if (*from >= size) return kUnsatisfiable;
  return {from, std::min(*to, size - 1)};
}

}  // namespace

Result<std::unique_ptr<Storage>> Storage::open(Database& db, StorageSettings settings) {
  std::error_code ec;
  std::filesystem::create_directories(objects_dir(settings.data_dir), ec);
  if (ec) return make_error("cannot create the object folder: " + ec.message());
  return std::unique_ptr<Storage>(new Storage(db, std::move(settings)));
}

std::optional<Response> Storage::handle(const Request& request,
                                        const std::optional<std::string>& user_id) {
  const std::string_view path = request.target_path();
  const auto method = request.raw.method();
  const bool read = method == http::verb::get || method == http::verb::head;
  if (path.starts_with(kRenderPrefix)) {
    if (!read) {
      return storage_error(http::status::method_not_allowed, "405", "Method Not Allowed",
                           "the renderer only answers GET");
    }
    return serve(request, path.substr(kRenderPrefix.size()), true);
  }
  if (path.starts_with(kPublicPrefix)) {
    if (!read) {
      return storage_error(http::status::method_not_allowed, "405", "Method Not Allowed",
                           "public objects are read-only");
    }
    return serve(request, path.substr(kPublicPrefix.size()), false);
  }
  if (path.starts_with(kUploadPrefix)) {
    if (method == http::verb::post) {
      return upload(request, path.substr(kUploadPrefix.size()), user_id);
    }
    return storage_error(http::status::method_not_allowed, "405", "Method Not Allowed",
                         "objects are created with POST and never replaced");
  }
  if (path.starts_with("/storage/v1/")) {
    return storage_error(http::status::not_found, "404", "not_found", "no such storage address");
  }
  return std::nullopt;
}

Response Storage::upload(const Request& request, std::string_view bucket_and_path,
                         const std::optional<std::string>& user_id) {
  const auto [bucket, path] = split_bucket_path(bucket_and_path);
  if (bucket != kPhotoBucket) {
    return storage_error(http::status::bad_request, "404", "Bucket not found", "Bucket not found");
  }
  if (auto checked = check_object_path(path); !checked.ok()) {
    return storage_error(http::status::bad_request, "400", "InvalidKey",
                         "Invalid key: " + checked.error());
  }
  if (!user_id) {
    return storage_error(http::status::bad_request, "403", "Unauthorized",
                         "uploads need a signed-in user");
  }
  // Each user writes only below a folder named by their own id.
  if (path.substr(0, path.find('/')) != *user_id || path.find('/') == std::string::npos) {
    return storage_error(http::status::bad_request, "403", "Unauthorized",
                         "new row violates row-level security policy");
  }

  std::string_view bytes = request.body();
  std::string content_type = request.header("content-type");
  std::string cache_control = normalise_cache_control(request.header("cache-control"));
  std::vector<FormPart> parts;
  if (auto boundary = multipart_boundary(content_type)) {
    auto parsed = parse_multipart(request.body(), *boundary);
    if (!parsed.ok()) {
      return storage_error(http::status::bad_request, "400", "InvalidRequest",
                           "the upload form cannot be read: " + parsed.error());
    }
    parts = std::move(parsed.value());
    const FormPart* file = nullptr;
    for (const auto& part : parts) {
      if (part.filename) {
        file = &part;
      } else if (part.name == "cacheControl") {
        cache_control = normalise_cache_control(part.data);
      }
    }
    if (file == nullptr) {
      return storage_error(http::status::bad_request, "400", "InvalidRequest",
                           "the upload form holds no file");
    }
    bytes = file->data;
    content_type = file->content_type;
  }
  if (content_type.empty()) content_type = "application/octet-stream";
  if (!is_header_text(content_type) || !is_header_text(cache_control)) {
    return storage_error(http::status::bad_request, "400", "InvalidRequest",
                         "the content type and cache control must be printable text");
  }
  if (bytes.size() > settings_.max_object_bytes) {
    return storage_error(http::status::payload_too_large, "413", "Payload too large",
                         "The object exceeded the maximum allowed size");
  }

  // The file takes a name of the server's own; the object path is only a key in the table.
  const std::string id = new_uuid();
  const std::string file_name = random_hex(16);
  const auto file = objects_dir(settings_.data_dir) / file_name;
  const auto partial = objects_dir(settings_.data_dir) / (file_name + ".part");
  const FileGuard partial_guard(partial);
  FileGuard file_guard(file);
  std::error_code ec;
  if (!write_whole_file(partial, bytes) || (std::filesystem::rename(partial, file, ec), ec)) {
    return storage_error(http::status::internal_server_error, "500", "InternalError",
                         "the object could not be written");
  }

  // Whatever fails from here on, the guard takes the file away again: a refused or failed
  // upload leaves neither a file nor a row, so a retry is not taken for a duplicate.
  auto reply = json_reply(http::status::ok, {{"Id", id}, {"Key", bucket + "/" + path}});
  try {
    db_.acquire()->exec(
        "INSERT INTO storage_objects (bucket, path, id, file, content_type, cache_control, size,"
        " owner, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {bucket, path, id, file_name, content_type, cache_control,
         static_cast<std::int64_t>(bytes.size()), *user_id, iso_now()});
  } catch (const DbError& e) {
    if (e.is_constraint()) {
      return storage_error(http::status::bad_request, "409", "Duplicate",
                           "The resource already exists");
    }
    return storage_error(http::status::internal_server_error, "500", "InternalError",
                         "the object could not be recorded");
  }
  file_guard.keep();
  return reply;
}

std::optional<Storage::ObjectRecord> Storage::find(std::string_view bucket, std::string_view path) {
  const auto row = db_.acquire()->query_one(
      "SELECT file, content_type, cache_control FROM storage_objects WHERE bucket = ? AND path = ?",
      {std::string(bucket), std::string(path)});
  if (!row) return std::nullopt;
  return ObjectRecord{objects_dir(settings_.data_dir) / row->text("file"),
                      row->text("content_type"), row->text("cache_control")};
}

Response Storage::serve(const Request& request, std::string_view bucket_and_path, bool render) {
  const auto [bucket, path] = split_bucket_path(bucket_and_path);
  if (auto checked = check_object_path(path); bucket != kPhotoBucket || !checked.ok()) {
    return storage_error(http::status::not_found, "404", "not_found", "Object not found");
  }

  std::optional<RenderOptions> options;
  if (render) {
    auto parsed = parse_render_query(request.target_query());
    if (!parsed.ok()) {
      return storage_error(http::status::bad_request, "400", "InvalidRequest", parsed.error());
    }
    options = parsed.value();
  }

  const auto record = find(bucket, path);
  const auto file = record ? OpenFile::open(record->file) : nullptr;
  if (!file) {
    return storage_error(http::status::not_found, "404", "not_found", "Object not found");
  }

  // The router fills in the length (and leaves the body out of a HEAD reply).
  Response response{http::status::ok, 11};
  response.set(http::field::cache_control, record->cache_control);
  response.set("X-Content-Type-Options", "nosniff");
  if (render) {
    // The renderer needs the picture whole; how many renders run at once bounds what they hold.
    auto bytes = read_whole_file(record->file);
    if (!bytes) {
      return storage_error(http::status::not_found, "404", "not_found", "Object not found");
    }
    auto rendered = render_image(*bytes, *options);
    if (!rendered.ok() && rendered.error().busy) {
      auto busy = storage_error(http::status::service_unavailable, "503", "SlowDown",
                                rendered.error().message);
      busy.set(http::field::retry_after, "2");
      return busy;
    }
    // A picture refused or unreadable is no image to the page: its <img> shows nothing.
    if (!rendered.ok()) {
      return storage_error(http::status::unprocessable_entity, "422", "Unprocessable",
                           rendered.error().message);
    }
    response.set(http::field::content_type, rendered.value().content_type);
    response.body() = std::move(rendered.value().bytes);
    return response;
  }

  // The stored file is sent as it is read, and a range request reads only its range.
  const auto range = requested_range(request.header("range"), file->size());
  if (range.unsatisfiable) {
    auto refused = storage_error(http::status::range_not_satisfiable, "416", "InvalidRange",
                                 "The requested range lies outside the object");
    refused.set(http::field::content_range, "bytes */" + std::to_string(file->size()));
    return refused;
  }
  response.set(http::field::content_type, record->content_type);
  response.set(http::field::accept_ranges, "bytes");
  FileStretch stretch{file, 0, file->size()};
  if (range.first) {
    stretch.offset = *range.first;
    stretch.length = range.last - *range.first + 1;
    response.result(http::status::partial_content);
    response.set(http::field::content_range, "bytes " + std::to_string(*range.first) + "-" +
                                                 std::to_string(range.last) + "/" +
                                                 std::to_string(file->size()));
  }
  response.body().file = std::move(stretch);
  return response;
}

}  // namespace keldrin::services
