# Start-up layout of the service's code on the device.
#
# The kernel maps a program's code in 64 KiB around each page that faults, so
# the ~400 KiB of functions that start-up and the idle service run, spread
# over the 2 MiB code section, kept nearly all of it resident. With every
# function in a section of its own, gold places the functions listed in
# cmake/startup-functions.txt side by side. The list is taken from the
# device build (its names are the 32-bit ones) with scripts/startup-layout.sh;
# a stale list costs memory, never behaviour: a name no longer there is
# ignored and new code lands in the usual order.
option(ORVANE_STARTUP_LAYOUT "link the service's start-up functions side by side"
       ${CMAKE_CROSSCOMPILING})

set(orvane_startup_functions "${CMAKE_CURRENT_LIST_DIR}/startup-functions.txt")

if(ORVANE_STARTUP_LAYOUT)
  check_linker_flag(CXX -fuse-ld=gold ORVANE_HAVE_GOLD)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT ORVANE_HAVE_GOLD)
    message(WARNING "ORVANE_STARTUP_LAYOUT needs GCC and gold: the code keeps the usual order")
    set(ORVANE_STARTUP_LAYOUT OFF)
  endif()
endif()

if(ORVANE_STARTUP_LAYOUT)
  # gold, unlike GNU ld, exports every STB_GNU_UNIQUE symbol of a program (a
  # template's static data and guard variables): ~350 names that the dynamic
  # linker looked up at every start. Unique binding serves libraries loaded
  # with dlopen; the service is one program, where plain weak symbols do.
  add_compile_options(-ffunction-sections -fdata-sections -fno-gnu-unique)
  # gold orders sections by name: a function's own section is .text.<name>,
  # a static initializer's .text.startup.<name> and the cold part of one
  # (<name>.cold) .text.unlikely.<name>. A complete-object constructor or
  # destructor (C1, D1) is an alias in its base-object twin's section (C2, D2).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${orvane_startup_functions}")
  file(STRINGS "${orvane_startup_functions}" functions)
  set(sections "")
  foreach(function IN LISTS functions)
    string(REGEX REPLACE "(C|D)1(E|I)" "\\12\\2" twin "${function}")
    set(names "${function}")
    if(NOT twin STREQUAL function)
      list(APPEND names "${twin}")
    endif()
    foreach(name IN LISTS names)
      if(name MATCHES "^(.*)\\.cold$")
        string(APPEND sections ".text.unlikely.${CMAKE_MATCH_1}\n")
      else()
        string(APPEND sections ".text.${name}\n.text.startup.${name}\n")
      endif()
    endforeach()
  endforeach()
  # gold places the listed sections after the others: the web files' blob
  # (800 KiB, of which start-up reads nothing) goes last, after the constants
  # that start-up reads, instead of between them.
  string(APPEND sections ".rodata._ZN6orvane7control7restapi5asset12_GLOBAL__N_1L5kBlobE\n")
  set(orvane_startup_sections "${CMAKE_BINARY_DIR}/startup-sections.txt")
  file(WRITE "${orvane_startup_sections}" "${sections}")
endif()

# orvane_startup_layout(<target>): links the target with that order.
function(orvane_startup_layout target)
  if(ORVANE_STARTUP_LAYOUT)
    target_link_options(${target} PRIVATE -fuse-ld=gold
                        "-Wl,--section-ordering-file=${orvane_startup_sections}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${orvane_startup_sections}")
  endif()
endfunction()
