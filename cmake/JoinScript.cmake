# cmake -DDIR=<folder> -DOUT=<file> -P JoinScript.cmake
# Writes the page's one script: every *.js file of DIR joined byte for byte
# in the order of their names (the sections are numbered NN-name.js so that
# the order is in the names).
file(GLOB sections LIST_DIRECTORIES false "${DIR}/*.js")
list(SORT sections)
if(NOT sections)
  message(FATAL_ERROR "no script sections in ${DIR}")
endif()
set(text "")
foreach(section IN LISTS sections)
  file(READ "${section}" part)
  string(APPEND text "${part}")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
