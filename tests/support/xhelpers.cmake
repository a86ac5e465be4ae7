# The X helper of the end-to-end runs, built with or without the tests: the
# demo's walk in scripts/run uses it too.
pkg_check_modules(XCB IMPORTED_TARGET xcb)
if(XCB_FOUND)
  add_executable(tavro-xwin ${CMAKE_CURRENT_LIST_DIR}/xwin.cpp)
  target_link_libraries(tavro-xwin PRIVATE PkgConfig::XCB Qt6::Gui)
  set_target_properties(tavro-xwin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-helpers)
endif()
