# The in-process session benchmark: the real frame offscreen with a loaded account, connected
# and disconnected through the fake core and the fake powershell.exe of the tests.
if(NOT TARGET zavru_test_fakes)
  return()
endif()
qt_add_executable(zavru-bench-session session/main.cpp)
target_include_directories(zavru-bench-session PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zavru-bench-session PRIVATE zavru_lib zavru_libplugin zavru_privileged)
target_compile_definitions(zavru-bench-session PRIVATE
  ZAVRU_BENCH_FAKEBIN="$<TARGET_FILE_DIR:zavru_fake_powershell>"
  ZAVRU_BENCH_FONTS_CONF="${CMAKE_SOURCE_DIR}/tests/support/fonts.conf")
zavru_warnings(session/main.cpp)
add_dependencies(zavru-bench-session zavru_test_fakes)
# The client finds its core at <folder of the executable>/xray/xray.
add_custom_command(TARGET zavru-bench-session POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/xray
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zavru_fake_xray> ${CMAKE_CURRENT_BINARY_DIR}/xray/xray
  # The client starts the service from beside itself, and the service runs the core.
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zavru-vpn-service> ${CMAKE_CURRENT_BINARY_DIR}/zavru-vpn-service)
add_dependencies(zavru-bench-session zavru-vpn-service)
