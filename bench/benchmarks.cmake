# Google Benchmark measurements; run them with scripts/bench. They build in every
# configuration so that they cannot rot, and stay out of ctest.
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

add_library(kovira_bench_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bench_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fresh_shared_mapping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_image_file.cpp
)
target_link_libraries(kovira_bench_support PUBLIC kovira_build_settings benchmark::benchmark Threads::Threads rt)

# The app side of the file bridge.
add_executable(kovira-bench-bridge ${CMAKE_CURRENT_LIST_DIR}/file_bridge_app.cpp)
target_link_libraries(kovira-bench-bridge PRIVATE kovira_bench_support)

# Measurements that need nothing of the product: the limit and the file bridge.
add_executable(kovira-bench-baselines
    ${CMAKE_CURRENT_LIST_DIR}/limit_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_bridge_benchmark.cpp
)
target_link_libraries(kovira-bench-baselines PRIVATE kovira_bench_support benchmark::benchmark_main)
target_compile_definitions(kovira-bench-baselines PRIVATE
    KOVIRA_BENCH_BRIDGE_APP="$<TARGET_FILE:kovira-bench-bridge>")
add_dependencies(kovira-bench-baselines kovira-bench-bridge)
