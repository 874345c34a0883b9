# Included by src/outputs/CMakeLists.txt (a generated source must be made
# in the folder of its target). poll --http: one event thread (Boost.Beast
# on Asio, header-only) serves the page, the status, the records and the
# metrics; the page's files are built into the program.
find_package(Boost 1.74 REQUIRED)

set(PH_UPLOT_DIR ${PROJECT_SOURCE_DIR}/third_party/uplot)
set(PH_PAGE_DIR ${PROJECT_SOURCE_DIR}/data/http)
# uPlot 1.6.32 from npm, vendored; the checksums are checked on every build.
set(PH_PAGE_ASSETS
  "/|text/html|${PH_PAGE_DIR}/page.html"
  "/page.js|text/javascript|${PH_PAGE_DIR}/page.js"
  "/page.css|text/css|${PH_PAGE_DIR}/page.css"
  "/uplot.js|text/javascript|${PH_UPLOT_DIR}/uPlot.iife.min.js|19c8d4c6ad88929a79f4ae49d6f7161566dfd0ba3d15cc495e974f787eb78f1f"
  "/uplot.css|text/css|${PH_UPLOT_DIR}/uPlot.min.css|df630c6a8d6f8eeaff264b50f73ce5b114f646ffd9a0bb74f049b0a00135fa04"
)
set(PH_PAGE_FILES ${PH_PAGE_DIR}/page.html ${PH_PAGE_DIR}/page.js ${PH_PAGE_DIR}/page.css
    ${PH_UPLOT_DIR}/uPlot.iife.min.js ${PH_UPLOT_DIR}/uPlot.min.css)
string(JOIN "@" PH_PAGE_ASSETS_ARG ${PH_PAGE_ASSETS})
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/http/page_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/http/page_assets.cpp "-DASSETS=${PH_PAGE_ASSETS_ARG}"
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${PH_PAGE_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the --http page (vendored checksums checked)"
  VERBATIM)

target_sources(ph_outputs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/history_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/http/page_assets.cpp)
target_link_libraries(ph_outputs PRIVATE Boost::headers Threads::Threads)
