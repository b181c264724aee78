# Warning set shared by every target of the project.
set(CODECS_WARNINGS -Wall -Wextra -Wshadow)
if(CODECS_WERROR)
  list(APPEND CODECS_WARNINGS -Werror)
endif()

function(codecs_warnings target)
  target_compile_options(${target} PRIVATE ${CODECS_WARNINGS})
endfunction()
