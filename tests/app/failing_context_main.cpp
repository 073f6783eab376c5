// A test build of the program whose application context fails while it is built, as a
// constant that does not parse would make it fail.
#include "keldrin/app/run.hpp"
#include "keldrin/base/panic.hpp"

namespace {

keldrin::shell::AppContext failing_context(keldrin::shell::AssetTable) {
  keldrin::panic("invalid package version: unexpected end of version \"0.1\"");
}

}  // namespace

int main() {
  keldrin::app::run_with(failing_context, {});
}
