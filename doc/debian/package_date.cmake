# Read by CPack before it builds the Debian package. CPack dates every file of
# the package, and the package itself, by SOURCE_DATE_EPOCH when it is set;
# unset, it is taken from the date of the commit that is built, so that two
# builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_ZDKMERGE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit_date MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_date}")
  else()
    message(STATUS "No commit to date the package by (not a git checkout): it is dated now")
  endif()
endif()
