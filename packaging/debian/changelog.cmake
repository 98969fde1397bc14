# Writes CHANGELOG.md as a Debian changelog, gzip -9n compressed:
#   cmake -DIN=CHANGELOG.md -DOUT=changelog.gz -DPACKAGE=vendrel
#         -DMAINTAINER="Name <address>" -P changelog.cmake
# CHANGELOG.md gives each release as "## VERSION (YYYY-MM-DD)" followed by
# "- " items, whose following lines are indented by two blanks.
file(STRINGS "${IN}" lines)
set(text "")
set(open_entry "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    if(open_entry)
      string(APPEND text "\n -- ${MAINTAINER}  ${open_entry}\n\n")
    endif()
    # A release is dated at noon UTC of its day, the day Debian's format needs.
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00:00"
      OUTPUT_VARIABLE open_entry OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "no date in '${line}'")
    endif()
    string(APPEND text "${PACKAGE} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
  elseif(open_entry AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(open_entry AND line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT open_entry)
  message(FATAL_ERROR "${IN} names no release")
endif()
string(APPEND text "\n -- ${MAINTAINER}  ${open_entry}\n")
get_filename_component(plain "${OUT}" NAME_WLE)
get_filename_component(folder "${OUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${text}")
execute_process(COMMAND gzip -9nf "${folder}/${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${folder}/${plain}")
endif()
