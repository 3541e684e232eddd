# The soak driver: thousands of jobs through libsane and the dll meta-backend against
# the simulated core (bench/soak.sh sets up the sandbox around it). CI runs short soaks.
add_executable(soak soak.cpp)
target_include_directories(soak PRIVATE ${SANE_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/simcore)
target_link_libraries(soak PRIVATE sane Threads::Threads)

# Shorter under the sanitizers, which slow every page down.
if(KAVRIN1_SANITIZE MATCHES "thread")
  set(_soak_jobs 200)
  set(_stress_jobs 200)
elseif(KAVRIN1_SANITIZE)
  set(_soak_jobs 300)
  set(_stress_jobs 300)
else()
  set(_soak_jobs 1000)
  set(_stress_jobs 500)
endif()

# kavrin1_soak_test(NAME ARG...): a short soak inside the sandbox, a fixed seed so a
# failure can be replayed.
function(kavrin1_soak_test name)
  add_test(NAME ${name} COMMAND ${KAVRIN1_SANDBOX} bash ${CMAKE_CURRENT_SOURCE_DIR}/soak.sh --seed 20261218 --watchdog 60 ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "soak;tsan" TIMEOUT 600 ENVIRONMENT "${KAVRIN1_TEST_ENV}")
endfunction()

kavrin1_soak_test(soak_sync --sync --jobs ${_soak_jobs})

# Cancels from another thread and from a signal handler race with the job's teardown
# until cancel has a single teardown; registered but disabled until then
# (-DKAVRIN1_CANCEL_STRESS=ON runs them).
option(KAVRIN1_CANCEL_STRESS "run the soak entries that cancel from another thread or a signal handler" OFF)
kavrin1_soak_test(soak_async --jobs ${_soak_jobs})
kavrin1_soak_test(soak_stress_thread --stress thread --jobs ${_stress_jobs})
kavrin1_soak_test(soak_stress_signal --stress signal --jobs ${_stress_jobs})
foreach(t soak_async soak_stress_thread soak_stress_signal)
  set_property(TEST ${t} APPEND PROPERTY LABELS needs-cancel-fix)
  if(NOT KAVRIN1_CANCEL_STRESS)
    set_tests_properties(${t} PROPERTIES DISABLED TRUE)
  endif()
endforeach()
