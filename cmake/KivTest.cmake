# kiv_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [ENVIRONMENT <VAR=value...>])
# Makes one QtTest executable and registers it with CTest. Widget tests run on
# the offscreen platform so that no display is needed.
set(KIV_LSAN_SUPPRESSIONS "${CMAKE_CURRENT_LIST_DIR}/lsan.supp")

function(kiv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
  # Helpers the tests share, such as the lookup of ESP-IDF's partition tool.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${KIV_LSAN_SUPPRESSIONS};${ARG_ENVIRONMENT}")
endfunction()

# kiv_add_xvfb_test(<name> <command...>)
# Runs a command on a virtual X server of its own, which picks a free display
# number itself, in a network of its own that has only the loopback. The
# tests take turns, so that timings on the X server are not squeezed by
# another one.
# There is no desktop session and so no session bus: its address is one that
# refuses at once. Without an address the D-Bus library would fork a bus
# launcher while the program's worker threads run, and a child forked while
# another thread holds the sanitizer's allocator lock hangs before it can
# start the launcher, and the program with it.
function(kiv_add_xvfb_test name)
  find_program(KIV_XVFB Xvfb REQUIRED)
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/loopback-only.sh
                                bash ${PROJECT_SOURCE_DIR}/tests/e2e/on-xvfb.sh ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 180 RESOURCE_LOCK xserver
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${KIV_LSAN_SUPPRESSIONS};DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus")
endfunction()
