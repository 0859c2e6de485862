# Read by CPack before it writes each package (CPACK_PROJECT_CONFIG_FILE),
# so that the same sources give the same package bytes wherever and whenever
# they are packaged. Given SOURCE_DATE_EPOCH, CPack stamps every file and
# archive member with that time instead of the build's, and writes its gzip
# streams with no time in them. A time the caller exports stands; else it is
# the last commit's. Without git history (a tarball, an exported tree) it is
# the day of NEWS.md's newest entry, as Debian dates a package by its
# changelog: unlike the files' own times, that survives any copy.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(epoch STREQUAL "")
    file(STRINGS "${source_dir}/NEWS.md" newest REGEX "^## " LIMIT_COUNT 1)
    string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+" day "${newest}")
    if(day STREQUAL "")
      message(FATAL_ERROR "NEWS.md has no dated entry to take the package's time from")
    endif()
    execute_process(COMMAND date -u -d "${day}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
