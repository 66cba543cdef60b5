# One static library per module folder, with its sources and the modules it may use listed explicitly.
#
#   scrivet_module(<target> SOURCES <files>... [DEPENDS <module targets>...]
#                  [PUBLIC_LIBRARIES <libraries>...] [LIBRARIES <libraries>...])
#
# The target is named after the folder (Sources/ScrivetCore/Pipeline/Soniox → ScrivetCore_Pipeline_Soniox).
# Scripts/check-modules reads DEPENDS from these calls: a source may include only headers of its own
# module and of the modules it declares.
function(scrivet_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;PUBLIC_LIBRARIES;LIBRARIES" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
  target_link_libraries(${target} PUBLIC scrivet_options ${M_DEPENDS} ${M_PUBLIC_LIBRARIES} PRIVATE ${M_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY SCRIVET_MODULES ${target})
endfunction()
