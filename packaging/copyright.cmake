# Writes the Debian copyright file (machine-readable format 1.0) from
# LICENSE: its copyright line and its licence text, the text's lines
# indented by one blank and its empty lines written as " .".
function(dwv_write_copyright license output)
  file(READ "${license}" text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)")
    message(FATAL_ERROR "${license} has no copyright line")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${text}" "Permission is hereby granted" start)
  if(start LESS 0)
    message(FATAL_ERROR "${license} is not the MIT licence text")
  endif()
  string(SUBSTRING "${text}" ${start} -1 body)
  string(STRIP "${body}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  file(WRITE "${output}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dirweave

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")
endfunction()
