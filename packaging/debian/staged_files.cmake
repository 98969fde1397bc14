# CPack runs this on the staged files before it makes the .deb. The program,
# already stripped, loses the compiler's .comment and .note sections too,
# as Debian's own stripping does; then every file and folder gets the time
# SOURCE_DATE_EPOCH names (scripts/package sets it from the last commit),
# so that the package does not record when it was built.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
list(FILTER programs EXCLUDE REGEX "/vendrel-dask$") # a Python script, no ELF file
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_VENDREL_OBJCOPY}" --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy failed on ${program}")
  endif()
endforeach()
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the staged files' times")
  endif()
endif()
