# Every target of ours links keldrin_warnings; third-party headers come in through
# imported targets and are therefore treated as system headers.
add_library(keldrin_warnings INTERFACE)
target_compile_options(keldrin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${KELDRIN_WERROR}>:-Werror>)
