# The fuzz targets' entry points with a plain driver that replays each corpus
# in tests/fuzz/corpus/<target>/: one ctest entry per target, run by every
# test build (under AddressSanitizer + UndefinedBehaviorSanitizer in one stage).
function(kovira_add_corpus_replay name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/corpus_replay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} kovira_build_settings)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
endfunction()

kovira_add_corpus_replay(app_version_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_version_fuzzer.cpp
    LIBS kovira_platform)
kovira_add_corpus_replay(stored_path_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/stored_path_fuzzer.cpp
    LIBS kovira_platform)
kovira_add_corpus_replay(app_arguments_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_arguments_fuzzer.cpp
    LIBS kovira_app_common)
kovira_add_corpus_replay(segment_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_fuzzer.cpp
    LIBS kovira_app_common)
