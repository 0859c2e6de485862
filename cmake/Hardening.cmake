# Debian's hardening, for every build: stack protector, stack-clash probes,
# control-flow or branch protection where the target has it (x86, arm64),
# a position-independent executable, and relocations read-only after
# immediate binding. Fortified libc calls need optimisation and are left to
# the sanitizers in their own build.
# Each flag is tried with warnings fatal: clang accepts a flag for another
# target with only a warning, which LUMASPLIT_WERROR would make an error.
include(CheckCXXCompilerFlag)
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "LUMASPLIT_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)
if(NOT LUMASPLIT_SANITIZE AND NOT LUMASPLIT_FUZZ)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_link_options(-Wl,-z,relro,-z,now)
