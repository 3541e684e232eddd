# kavrinscan1config: unit tests of its parsers, end-to-end tests of the built tool.
kavrin1_unit_test(test_tool_parsers NO_BACKEND unit/test_tool_parsers.cpp $<TARGET_OBJECTS:kavrin1tool>
                  $<TARGET_OBJECTS:netconfig>)
target_include_directories(test_tool_parsers PRIVATE ${CMAKE_SOURCE_DIR}/tool/config ${CMAKE_SOURCE_DIR}/netconfig)

# Prints model-file lines decoded, so a test can store scrambled files in plain form.
add_executable(tool_unscramble unit/tool_unscramble.cpp $<TARGET_OBJECTS:netconfig>)
target_include_directories(tool_unscramble PRIVATE ${CMAKE_SOURCE_DIR}/netconfig)

foreach(t cli registry diagnosis saved launcher safety models backend concurrent nonregular control check)
  kavrin1_e2e_test(tool_${t} tool_${t}.sh)
endforeach()
kavrin1_e2e_test(tool_check_usb tool_check_usb.sh)
set_tests_properties(tool_check_usb PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;notsan")

# The setup checker's output: what reaches the terminal and the JSON document.
kavrin1_unit_test(test_tool_check_report NO_BACKEND unit/test_tool_check_report.cpp
                  ${CMAKE_SOURCE_DIR}/tool/check/check_report.cpp)
target_include_directories(test_tool_check_report PRIVATE ${CMAKE_SOURCE_DIR}/tool/check)
