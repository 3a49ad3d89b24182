# cpp-httplib for the board view server and its tests, as the imported target quorvel::httplib:
# the full header-only httplib.h from Debian's source package (with Debian's patches), put into
# build/deps/httplib by tools/fetch-deps.sh (run by tools/bootstrap.sh). Compiled without
# CPPHTTPLIB_OPENSSL_SUPPORT, ZLIB or BROTLI: the server only listens on loopback, and Debian's
# compiled libcpp-httplib would load and initialise OpenSSL, brotli and zlib in every run.
set(QUORVEL_HTTPLIB_PREFIX "${QUORVEL_ROOT}/build/deps/httplib" CACHE PATH
    "Folder where tools/fetch-deps.sh put cpp-httplib's header")
find_path(QUORVEL_HTTPLIB_INCLUDE_DIR httplib.h PATHS "${QUORVEL_HTTPLIB_PREFIX}/include"
          NO_DEFAULT_PATH)
if(NOT QUORVEL_HTTPLIB_INCLUDE_DIR)
  message(FATAL_ERROR "httplib.h not found in ${QUORVEL_HTTPLIB_PREFIX}/include: run "
                      "tools/bootstrap.sh (it fetches cpp-httplib's source package there)")
endif()
file(STRINGS "${QUORVEL_HTTPLIB_INCLUDE_DIR}/httplib.h" QUORVEL_HTTPLIB_VERSION_LINE
     REGEX "^#define CPPHTTPLIB_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" QUORVEL_HTTPLIB_VERSION "${QUORVEL_HTTPLIB_VERSION_LINE}")
find_package(Threads REQUIRED)
add_library(quorvel_httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(quorvel_httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_HTTPLIB_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_library(quorvel::httplib ALIAS quorvel_httplib)
message(STATUS "cpp-httplib ${QUORVEL_HTTPLIB_VERSION} header-only, without TLS "
               "(${QUORVEL_HTTPLIB_INCLUDE_DIR})")
