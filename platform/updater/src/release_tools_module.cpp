#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "keldrin/updater/release_tools.hpp"
#include "unique_fd.hpp"

namespace keldrin::updater {
namespace {

constexpr const char* kEntry = "keldrin_updater_release_tools";

struct Module {
  std::filesystem::path path;
  UniqueFd file;
  int open_errno = 0;
  std::once_flag once;
  std::optional<Result<const ReleaseTools*>> loaded;

  Result<const ReleaseTools*> load() {
    const std::string prefix = "The updater cannot fetch releases: " + path.string() + ": ";
    if (!file) return make_error(prefix + std::strerror(open_errno));
    // Loaded through the descriptor opened at start, so what runs is the file that was there
    // then. Never closed: workers may still be inside it when the program quits.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.get());
    void* handle = ::dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return make_error(prefix + (why != nullptr ? why : "cannot be loaded"));
    }
    using Entry = const ReleaseTools* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
    const ReleaseTools* tools = entry != nullptr ? entry() : nullptr;
    if (tools == nullptr) {
      ::dlclose(handle);
      return make_error(prefix + "not the updater's module");
    }
    if (std::strcmp(tools->build, KELDRIN_RELEASE_TOOLS_BUILD) != 0) {
      auto refused = make_error(prefix + "made for version " + tools->build + ", not " +
                                KELDRIN_RELEASE_TOOLS_BUILD);
      ::dlclose(handle);
      return refused;
    }
    // The loader knows the module by the name it was loaded under, and answers a later
    // dlopen of the same name with it without opening anything. Were the descriptor closed,
    // its number, and with it that name, could come back for another file.
    static_cast<void>(file.release());
    return tools;
  }
};

}  // namespace

std::filesystem::path release_tools_module_path(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib" / "keldrin" / "keldrin-updater-tools.so";
}

ReleaseToolsSource release_tools_module(const std::filesystem::path& path) {
  auto module = std::make_shared<Module>();
  module->path = path;
  module->file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!module->file) module->open_errno = errno;
  return [module]() -> Result<const ReleaseTools*> {
    std::call_once(module->once, [&] { module->loaded = module->load(); });
    return *module->loaded;
  };
}

}  // namespace keldrin::updater
