# Every target of ours links keldrin_warnings; third-party headers come in through
# imported targets and are therefore treated as system headers.
add_library(keldrin_warnings INTERFACE)
target_compile_options(keldrin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 at -O3 reports "potential null pointer dereference" and overlapping copies
  # (-Wrestrict, GCC bug 105329) inside inlined libstdc++ and Asio code that our code
  # cannot change; both checks stay on in the builds that do not inline that deeply. The same
  # depth makes GCC 12 take a moved-from std::variant for uninitialised (-Wmaybe-uninitialized
  # in libstdc++'s <variant>, the REST engine's bound values).
  $<$<NOT:$<CONFIG:Release>>:-Wnull-dereference>
  $<$<CONFIG:Release>:-Wno-restrict>
  $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>
  $<$<BOOL:${KELDRIN_WERROR}>:-Werror>)
