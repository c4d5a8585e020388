# The warnings every target of the project is built with, in one place. Every target created
# after this file is included links `velorin_warnings`; VELORIN_WERROR (on in the test build and
# so in CI) turns them into errors, while a user's build only shows them.
option(VELORIN_WERROR "Treat compiler warnings as errors" OFF)

add_library(velorin_warnings INTERFACE)
target_compile_options(velorin_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>
  $<$<BOOL:${VELORIN_WERROR}>:-Werror>)
link_libraries(velorin_warnings)
