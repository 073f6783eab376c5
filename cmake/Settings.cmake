# Reads the one settings file and exposes its values to C++ as constants
# (target keldrin_settings, header <keldrin/build_settings.hpp>), with the version of
# project(). The web build reads the same file (web/vite.config.ts), so a host or key is
# written down exactly once.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELDRIN_SETTINGS_FILE}")
file(READ "${KELDRIN_SETTINGS_FILE}" _keldrin_settings_json)

function(keldrin_setting out)
  string(JSON _value ERROR_VARIABLE _err GET "${_keldrin_settings_json}" ${ARGN})
  if(_err)
    message(FATAL_ERROR "build settings ${KELDRIN_SETTINGS_FILE}: ${ARGN}: ${_err}")
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

keldrin_setting(KELDRIN_IDENTIFIER identifier)
keldrin_setting(KELDRIN_AUTHOR author)
keldrin_setting(KELDRIN_PUBLIC_SITE publicSite)
keldrin_setting(KELDRIN_DEV_SERVER_URL devServerUrl)
keldrin_setting(KELDRIN_BACKEND_URL backend url)
keldrin_setting(KELDRIN_BACKEND_ANON_KEY backend anonKey)
keldrin_setting(KELDRIN_VIDEO_DOMAIN_SOURCE video domainSource)
keldrin_setting(KELDRIN_VIDEO_DELIVERY_DOMAIN_SOURCE video deliveryDomainSource)
keldrin_setting(KELDRIN_ANALYTICS_KEY analytics key)
keldrin_setting(KELDRIN_ANALYTICS_INGEST_HOST analytics ingestHost)
keldrin_setting(KELDRIN_ANALYTICS_ASSETS_HOST analytics assetsHost)
keldrin_setting(KELDRIN_UPDATER_ENDPOINT_PATH updater endpointPath)
keldrin_setting(KELDRIN_UPDATER_PUBKEY updater pubkey)
keldrin_setting(KELDRIN_KEYCHAIN_ANSWER_WITHIN_MS keychain answerWithinMs)
keldrin_setting(KELDRIN_KEYCHAIN_QUIET_AFTER_SILENCE_MS keychain quietAfterSilenceMs)

# The backend's realtime socket lives on the same host as its HTTP address.
string(REGEX REPLACE "^http" "ws" KELDRIN_BACKEND_SOCKET_URL "${KELDRIN_BACKEND_URL}")

# The key under which the page's backend client keeps its session, by the page's own rule
# (web/backend/settings.ts, sessionKeyFor): "sb-", the first label of the backend's host
# name, "-auth-token". The shell reads that one item ahead of the page, so the two must stay
# one rule: change them together. Like the page's URL parser, the host is taken without
# scheme, user info and port, in lower case; a host the rule cannot name stops the build.
if(NOT KELDRIN_BACKEND_URL MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?([^/?#:@]+)")
  message(FATAL_ERROR "build settings: backend url ${KELDRIN_BACKEND_URL} names no host")
endif()
string(TOLOWER "${CMAKE_MATCH_2}" _keldrin_backend_host)
string(REGEX REPLACE "\\..*$" "" _keldrin_backend_label "${_keldrin_backend_host}")
if(NOT _keldrin_backend_label MATCHES "^[a-z0-9-]+$")
  message(FATAL_ERROR
    "build settings: backend host ${_keldrin_backend_host} has no plain first label for the "
    "session key")
endif()
set(KELDRIN_SESSION_KEY "sb-${_keldrin_backend_label}-auth-token")

set(_generated "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in"
               "${_generated}/keldrin/build_settings.hpp" @ONLY)
add_library(keldrin_settings INTERFACE)
target_include_directories(keldrin_settings INTERFACE "${_generated}")
