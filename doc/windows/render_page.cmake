# Renders a manual page as plain text for Windows: no bold, underline or
# overstrike, no hyphenation, lines ended with CR LF. The text is ASCII, as
# Notepad reads a file without a byte-order mark in the local code page, where
# UTF-8 quotes and bullets would come out garbled.
#   cmake -DGROFF=groff -DPAGE=zdkinfo.1 -DTEXT=zdkinfo.txt -P render_page.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -rHY=0 ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE} (${status}): ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
