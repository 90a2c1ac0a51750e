# Renders a manual page as plain text for Windows: no bold, underline or
# overstrike, no hyphenation, lines ended with CR LF.
#   cmake -DGROFF=groff -DPAGE=zdkinfo.1 -DTEXT=zdkinfo.txt -P render_page.cmake
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=78n -rHY=0 ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE} (${status}): ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
