# kovira-host: the command-line filter host around the simulator.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)

# The command line's pieces, shared by the executable and its tests.
add_library(kovira_host_cli STATIC
    ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/descriptor_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/whole_file.cpp
)
target_link_libraries(kovira_host_cli PUBLIC kovira_host_simulator PkgConfig::VIPS)

add_executable(kovira-host ${CMAKE_CURRENT_LIST_DIR}/kovira_host_main.cpp)
target_link_libraries(kovira-host PRIVATE kovira_host_cli)
set_target_properties(kovira-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
