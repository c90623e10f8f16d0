# orlavin_module(NAME [DEPS target...]): a static library from every .cpp in src/NAME
# (and src/NAME/linux), exposing src/ as its include root.
function(orlavin_module name)
    cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
    if(sources)
        add_library(orlavin_${name} STATIC ${sources})
        target_include_directories(orlavin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(orlavin_${name} PUBLIC ${arg_DEPS})
    else()
        add_library(orlavin_${name} INTERFACE)
        target_include_directories(orlavin_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(orlavin_${name} INTERFACE ${arg_DEPS})
    endif()
endfunction()

# orlavin_test_suite(NAME [DEPS target...]): one GoogleTest executable from every .cpp
# directly in tests/NAME; bench_*.cpp and fuzz_*.cpp there are built separately.
function(orlavin_test_suite name)
    cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(tests "")
    set(benches "")
    set(fuzzers "")
    foreach(f IN LISTS all)
        get_filename_component(base ${f} NAME)
        if(base MATCHES "^bench_")
            list(APPEND benches ${f})
        elseif(base MATCHES "^fuzz_")
            list(APPEND fuzzers ${f})
        else()
            list(APPEND tests ${f})
        endif()
    endforeach()
    if(ORLAVIN_TESTS AND tests)
        add_executable(test_${name} ${tests})
        target_link_libraries(test_${name} PRIVATE ${arg_DEPS} orlavin_test_support GTest::gtest_main
                              GTest::gmock)
        # The account service is a closed local port: a test that starts an update check
        # without pointing it anywhere reaches nothing beyond this machine. (A list of two
        # variables in ENVIRONMENT loses its second one on the way through the discovered
        # tests' file, so the second is set as a modification.)
        gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                             PROPERTIES ENVIRONMENT "ORLAVIN_FIXTURES=${ORLAVIN_FIXTURES}"
                             ENVIRONMENT_MODIFICATION "ORLAVIN_ACCOUNT_ORIGIN=set:http://127.0.0.1:9")
    endif()
    if(ORLAVIN_BENCH AND benches)
        add_executable(bench_${name} ${benches})
        target_link_libraries(bench_${name} PRIVATE ${arg_DEPS} orlavin_test_support
                              benchmark::benchmark_main)
        add_dependencies(bench bench_${name})
    endif()
    if(ORLAVIN_FUZZ AND fuzzers)
        foreach(f IN LISTS fuzzers)
            get_filename_component(stem ${f} NAME_WE)
            add_executable(${stem} ${f})
            target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
            target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
            target_link_libraries(${stem} PRIVATE ${arg_DEPS})
        endforeach()
    endif()
endfunction()
