# lh_wxwidgets: one interface target carrying wxWidgets' include folders, definitions, flags
# and libraries, so every window library and GUI test builds against the same settings.
if(NOT LH_BUILD_GUI)
  return()
endif()
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
add_library(lh_wxwidgets INTERFACE)
# Warnings from wxWidgets' own headers are not ours to fix.
target_include_directories(lh_wxwidgets SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(lh_wxwidgets INTERFACE ${wxWidgets_DEFINITIONS}
  "$<$<CONFIG:Debug>:${wxWidgets_DEFINITIONS_DEBUG}>")
separate_arguments(lh_wx_cxx_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(lh_wxwidgets INTERFACE ${lh_wx_cxx_flags})
target_link_libraries(lh_wxwidgets INTERFACE ${wxWidgets_LIBRARIES})
