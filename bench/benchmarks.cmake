# Google Benchmark measurements; run them with scripts/bench, which builds them
# (KOVIRA_BUILD_BENCHMARKS). They stay out of ctest.
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

add_library(kovira_bench_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bare_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_image_file.cpp
)
# shm_open is in glibc's librt; macOS has it in its C library and no librt.
target_link_libraries(kovira_bench_support PUBLIC kovira_build_settings kovira_posix benchmark::benchmark
    Threads::Threads $<$<PLATFORM_ID:Linux>:rt>)

# The app sides of the file bridges: the well-built one maps the file, the naive one copies it twice.
add_executable(kovira-bench-bridge ${CMAKE_CURRENT_LIST_DIR}/file_bridge_app.cpp)
target_link_libraries(kovira-bench-bridge PRIVATE kovira_build_settings)
add_executable(kovira-bench-naive-bridge ${CMAKE_CURRENT_LIST_DIR}/naive_file_bridge_app.cpp)
target_link_libraries(kovira-bench-naive-bridge PRIVATE kovira_bench_support)

# The app that rewrites the image once and answers '1', laid out as an app bundle of interface version 2.
add_executable(KoviraBenchApp ${CMAKE_CURRENT_LIST_DIR}/instant_app.cpp)
target_link_libraries(KoviraBenchApp PRIVATE kovira_protocol)
kovira_app_bundle(KoviraBenchApp BUNDLE KoviraBenchApp.app VERSION_TEXT "app: 2308120749\n")

# A Start of the built module on the simulated host, timed apart from the host's own work.
add_library(kovira_bench_product STATIC
    ${CMAKE_CURRENT_LIST_DIR}/host_time_meter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simulated_start.cpp
)
target_link_libraries(kovira_bench_product PUBLIC kovira_bench_support kovira_core kovira_host_simulator)
target_compile_definitions(kovira_bench_product PUBLIC
    KOVIRA_BENCH_INSTANT_APP="$<TARGET_FILE:KoviraBenchApp>"
    KOVIRA_BENCH_INSTANT_APP_BUNDLE="${CMAKE_BINARY_DIR}/KoviraBenchApp.app"
    KOVIRA_BENCH_PLUGIN_BUNDLE="${KOVIRA_PLUGIN_BUNDLE}")
add_dependencies(kovira_bench_product KoviraBenchApp KoviraPlugin)

# Every measurement in one program, so that scripts/bench can interleave their
# repetitions and the figures it divides are taken side by side.
add_executable(kovira-bench
    ${CMAKE_CURRENT_LIST_DIR}/limit_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_bridge_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversion_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/copy_back_benchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launch_benchmark.cpp
)
target_link_libraries(kovira-bench PRIVATE kovira_bench_product kovira_parallel kovira_exchange benchmark::benchmark_main)
target_compile_definitions(kovira-bench PRIVATE
    KOVIRA_BENCH_BRIDGE_APP="$<TARGET_FILE:kovira-bench-bridge>"
    KOVIRA_BENCH_NAIVE_BRIDGE_APP="$<TARGET_FILE:kovira-bench-naive-bridge>")
add_dependencies(kovira-bench kovira-bench-bridge kovira-bench-naive-bridge)

# One Start's peak extra memory, run in a fresh process per case by scripts/bench.
add_executable(kovira-bench-memory ${CMAKE_CURRENT_LIST_DIR}/memory_probe.cpp)
target_link_libraries(kovira-bench-memory PRIVATE kovira_bench_product)

# The reference app's skin retouch, timed beside the whole-image smoothing it replaced.
target_sources(kovira-bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/skin_retouch_benchmark.cpp)
target_link_libraries(kovira-bench PRIVATE kovira_reference_retouch kovira_protocol)
