# The page as it is served: index.html, style.css and logo.svg as they are in
# ui/, and app.js joined from the sections in ui/app/ (JoinScript.cmake).
# Target hz_page makes them in HZ_PAGE_DIR; the window embeds them from
# there and the browser tests' host serves that folder.
set(HZ_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(HZ_PAGE_FILES index.html app.js style.css logo.svg)

file(GLOB hz_page_sections CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/app/*.js)
add_custom_command(OUTPUT ${HZ_PAGE_DIR}/app.js
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HZ_PAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/ui/app -DOUT=${HZ_PAGE_DIR}/app.js
          -P ${PROJECT_SOURCE_DIR}/cmake/JoinScript.cmake
  DEPENDS ${hz_page_sections} ${PROJECT_SOURCE_DIR}/cmake/JoinScript.cmake VERBATIM)
set(hz_page_outputs ${HZ_PAGE_DIR}/app.js)
foreach(f index.html style.css logo.svg)
  add_custom_command(OUTPUT ${HZ_PAGE_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/ui/${f} ${HZ_PAGE_DIR}/${f}
    DEPENDS ${PROJECT_SOURCE_DIR}/ui/${f} VERBATIM)
  list(APPEND hz_page_outputs ${HZ_PAGE_DIR}/${f})
endforeach()
add_custom_target(hz_page ALL DEPENDS ${hz_page_outputs})
