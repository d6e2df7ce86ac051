# The fuzz targets' entry points with a plain driver that replays each corpus
# in tests/fuzz/corpus/<target>/: one ctest entry per target, run by every
# test build (under AddressSanitizer + UndefinedBehaviorSanitizer in one stage).
function(kovira_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/)
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus_replay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} kovira_build_settings)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
