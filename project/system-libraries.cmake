# The Debian libraries of the emulator as targets quorvel::libelf, quorvel::re2 and
# quorvel::yaml-cpp. Each names its libraries by -l (with what a static link of it needs, from
# pkg-config --static), never by a path to the shared object: an executable linked with -static
# (quorvel-sim in the release build, see emulator/cli) then takes the static archives, every
# other one the shared libraries. Debian's archives are built position-independent. The global
# property QUORVEL_SYSTEM_ARCHIVES lists the archives such a static link needs.
find_package(PkgConfig REQUIRED)

function(quorvel_system_library name module)
  pkg_check_modules(QUORVEL_${name} REQUIRED ${module})
  add_library(quorvel_${name} INTERFACE)
  target_include_directories(quorvel_${name} SYSTEM INTERFACE ${QUORVEL_${name}_INCLUDE_DIRS})
  target_compile_options(quorvel_${name} INTERFACE ${QUORVEL_${name}_CFLAGS_OTHER})
  target_link_directories(quorvel_${name} INTERFACE ${QUORVEL_${name}_LIBRARY_DIRS})
  target_link_libraries(quorvel_${name} INTERFACE ${QUORVEL_${name}_STATIC_LIBRARIES}
                        ${QUORVEL_${name}_LDFLAGS_OTHER})
  add_library(quorvel::${module} ALIAS quorvel_${name})
  foreach(library IN LISTS QUORVEL_${name}_STATIC_LIBRARIES)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_SYSTEM_ARCHIVES lib${library}.a)
  endforeach()
endfunction()

quorvel_system_library(LIBELF libelf)
quorvel_system_library(RE2 re2)
quorvel_system_library(YAML_CPP yaml-cpp)
