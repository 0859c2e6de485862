# find_header_and_library(NAME HEADER LIBRARY): finds a C library by its
# header and its library file alone, as Debian installs them, for libraries
# found without pkg-config or a CMake package of their own.
#
# Defines NAME_FOUND, NAME_INCLUDE_DIR, NAME_LIBRARY and the imported target
# NAME::NAME (the shared library).
include(FindPackageHandleStandardArgs)

macro(find_header_and_library name header library)
  find_path(${name}_INCLUDE_DIR NAMES ${header})
  find_library(${name}_LIBRARY NAMES ${library})
  find_package_handle_standard_args(${name} REQUIRED_VARS ${name}_LIBRARY ${name}_INCLUDE_DIR)
  if(${name}_FOUND AND NOT TARGET ${name}::${name})
    add_library(${name}::${name} UNKNOWN IMPORTED)
    set_target_properties(${name}::${name} PROPERTIES
      IMPORTED_LOCATION "${${name}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${${name}_INCLUDE_DIR}")
  endif()
  mark_as_advanced(${name}_INCLUDE_DIR ${name}_LIBRARY)
endmacro()
