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

# Cancels from another thread and from a signal handler, at random points of the jobs.
kavrin1_soak_test(soak_async --jobs ${_soak_jobs})
kavrin1_soak_test(soak_stress_thread --stress thread --jobs ${_stress_jobs})
kavrin1_soak_test(soak_stress_signal --stress signal --jobs ${_stress_jobs})
