# The tool's readers of the registry file and of model files.
foreach(t registry models)
  kavrin1_fuzz_target(fuzz_tool_${t} NO_BACKEND tool_${t}_fuzz.cpp $<TARGET_OBJECTS:kavrin1tool> $<TARGET_OBJECTS:netconfig>)
  target_include_directories(fuzz_tool_${t} PRIVATE ${CMAKE_SOURCE_DIR}/tool/config ${CMAKE_SOURCE_DIR}/netconfig)
endforeach()
