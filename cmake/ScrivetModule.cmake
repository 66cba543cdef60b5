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
  if(SCRIVET_BUILD_FUZZ)
    # Coverage feedback for the fuzzer in the libraries only; the fuzz targets link the fuzzer's driver,
    # the tests link the libraries as they are.
    target_compile_options(${target} PRIVATE ${SCRIVET_FUZZ_COVERAGE_OPTIONS})
  endif()
  scrivet_speed_up(${target})
  set_property(GLOBAL APPEND PROPERTY SCRIVET_MODULES ${target})
endfunction()

# The build's own speed-ups of a target, as the options ask: a unity build (sources compiled in batches
# of BATCH, or SCRIVET_UNITY_BATCH_SIZE) and precompiled headers, the HEADERS given or those of another
# target (REUSE_FROM, whose compile options and definitions the target must share).
# Each unity source parses the module's headers and emits the inline and template code they use (the
# sanitizers' checks make that code large) once: batches of 24 build the libraries in about half the
# processor time of batches of 8. A name private to a source must therefore be unique in its module.
set(SCRIVET_UNITY_BATCH_SIZE 24)
function(scrivet_speed_up target)
  cmake_parse_arguments(S "" "REUSE_FROM;BATCH" "HEADERS" ${ARGN})
  if(NOT S_BATCH)
    set(S_BATCH ${SCRIVET_UNITY_BATCH_SIZE})
  endif()
  if(SCRIVET_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${S_BATCH})
    # g++ takes every source of a unity source for a header, and a class of a source that holds a type
    # of its anonymous namespace for a header's fault.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(SCRIVET_PRECOMPILE_HEADERS AND S_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${S_REUSE_FROM})
  elseif(SCRIVET_PRECOMPILE_HEADERS AND S_HEADERS)
    target_precompile_headers(${target} PRIVATE ${S_HEADERS})
  endif()
endfunction()
