# One helper for warnings, one for sanitizers; every project target calls tavex_target_defaults().
if(TAVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tavex_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_FOREACH)
  get_target_property(type ${target} TYPE)
  if(TAVEX_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/LeakCheckSuppressions.cpp)
  endif()
endfunction()
