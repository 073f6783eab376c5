// A small HTTPS server on loopback for the updater's tests: fixed answers by path.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldrin::test {

struct Answer {
  int status = 200;
  std::string body;                           // used when `file` is empty
  std::optional<std::filesystem::path> file;  // streamed from disk
  std::string content_type = "application/json";
  bool cut_off = false;  // announce the whole length, send half, then drop the connection
  std::string location;  // a Location header, for redirects
  // Send the body two bytes at a time, one pair per `drip`, as a server that keeps a
  // client waiting does.
  std::chrono::milliseconds drip{0};
  bool endless = false;  // send the body over and over, without a length, until the client leaves

  static Answer text(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  static Answer redirect(int status, std::string location) {
    Answer a = text(status, "moved");
    a.location = std::move(location);
    return a;
  }
  static Answer archive(std::filesystem::path file, bool cut_off = false) {
    Answer a;
    a.file = std::move(file);
    a.content_type = "application/gzip";
    a.cut_off = cut_off;
    return a;
  }
};

struct SeenRequest {
  std::string target;
  std::string accept;
  std::string user_agent;
};

class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void set(const std::string& path, Answer answer);
  std::string url(const std::string& path) const;
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir` (with openssl), and
// returns the certificate's path; the key is dir/key.pem.
std::filesystem::path make_certificate(const std::filesystem::path& dir);

}  // namespace keldrin::test
