# The CPU library for the emulator and the image checks, as the imported target quorvel::unicorn.
# By default it is unicorn 2.1.x from Debian 13 packages unpacked into the build tree by
# tools/fetch-deps.sh (run by tools/bootstrap.sh), linked from its static archive: nothing to
# find at run time, and no start-up cost for resolving the shared library's 30,000 exported
# symbols. QUORVEL_SYSTEM_UNICORN=ON takes the system's shared library through pkg-config
# instead (found at run time through the RPATH CMake sets). Either way the version is checked.
option(QUORVEL_SYSTEM_UNICORN "Use the system's unicorn (pkg-config) instead of build/deps" OFF)
set(QUORVEL_UNICORN_PREFIX "${QUORVEL_ROOT}/build/deps/unicorn" CACHE PATH
    "Folder where tools/fetch-deps.sh unpacked the unicorn packages")
# 2.1.1 is the first release whose stores to RAM take the fast path when no memory hook is set.
set(QUORVEL_UNICORN_MIN_VERSION 2.1.1)

if(QUORVEL_SYSTEM_UNICORN)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
  find_path(QUORVEL_UNICORN_INCLUDE_DIR unicorn/unicorn.h HINTS ${UNICORN_INCLUDE_DIRS} REQUIRED)
  add_library(quorvel::unicorn ALIAS PkgConfig::UNICORN)
else()
  find_path(QUORVEL_UNICORN_INCLUDE_DIR unicorn/unicorn.h
            PATHS "${QUORVEL_UNICORN_PREFIX}/usr/include" NO_DEFAULT_PATH)
  file(GLOB QUORVEL_UNICORN_LIB_DIRS "${QUORVEL_UNICORN_PREFIX}/usr/lib/*-linux-gnu")
  find_library(QUORVEL_UNICORN_ARCHIVE NAMES libunicorn.a
               PATHS ${QUORVEL_UNICORN_LIB_DIRS} NO_DEFAULT_PATH)
  if(NOT QUORVEL_UNICORN_INCLUDE_DIR OR NOT QUORVEL_UNICORN_ARCHIVE)
    message(FATAL_ERROR
      "unicorn not found in ${QUORVEL_UNICORN_PREFIX}: run tools/bootstrap.sh (it fetches "
      "unicorn ${QUORVEL_UNICORN_MIN_VERSION} there), or configure with "
      "-DQUORVEL_SYSTEM_UNICORN=ON to use the system's library")
  endif()
  find_package(Threads REQUIRED)
  add_library(quorvel_unicorn STATIC IMPORTED GLOBAL)
  set_target_properties(quorvel_unicorn PROPERTIES
    IMPORTED_LOCATION "${QUORVEL_UNICORN_ARCHIVE}"
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_UNICORN_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;m")
  add_library(quorvel::unicorn ALIAS quorvel_unicorn)
endif()

file(STRINGS "${QUORVEL_UNICORN_INCLUDE_DIR}/unicorn/unicorn.h" QUORVEL_UNICORN_API
     REGEX "^#define UC_API_(MAJOR|MINOR|PATCH) [0-9]+")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3"
       QUORVEL_UNICORN_VERSION "${QUORVEL_UNICORN_API}")
if(QUORVEL_UNICORN_VERSION VERSION_LESS QUORVEL_UNICORN_MIN_VERSION)
  message(FATAL_ERROR "unicorn ${QUORVEL_UNICORN_VERSION} in ${QUORVEL_UNICORN_INCLUDE_DIR} is "
                      "older than the ${QUORVEL_UNICORN_MIN_VERSION} the emulator needs")
endif()
message(STATUS "unicorn ${QUORVEL_UNICORN_VERSION} (${QUORVEL_UNICORN_INCLUDE_DIR})")
