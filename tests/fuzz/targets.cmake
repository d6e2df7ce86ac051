# The fuzz targets, for the libFuzzer build (CMakeLists.txt) and the corpus
# replay of the test builds (corpus_replay.cmake), which each define kovira_add_fuzzer.
kovira_add_fuzzer(app_version_fuzzer SOURCES app_version_fuzzer.cpp LIBS kovira_platform)
kovira_add_fuzzer(stored_path_fuzzer SOURCES stored_path_fuzzer.cpp LIBS kovira_platform)
kovira_add_fuzzer(app_arguments_fuzzer SOURCES app_arguments_fuzzer.cpp LIBS kovira_app_common)
kovira_add_fuzzer(segment_fuzzer SOURCES segment_fuzzer.cpp LIBS kovira_app_common)
kovira_add_fuzzer(pipl_fuzzer SOURCES pipl_fuzzer.cpp LIBS kovira_host_simulator)
