# cmake -DOUT=<file.cpp> -DFILES="<symbol>=<path>;..." -P EmbedFiles.cmake
# Writes a C++ file that holds each file's bytes as an array <symbol> and its
# length as <symbol>_size.
set(text "// Generated at build time from the embedded files.\n#include <cstddef>\n\n")
foreach(entry IN LISTS FILES)
  string(REGEX MATCH "^([A-Za-z0-9_]+)=(.*)$" _ "${entry}")
  set(symbol ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${symbol}[] = {\n${bytes}0};\n")
  string(APPEND text "extern const std::size_t ${symbol}_size = ${size};\n\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
