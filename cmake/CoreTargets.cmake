# The core side of the program (the logic libraries and stampreel-batch) must
# run where there is no display and no session bus. A GUI library that slips
# into one of them, directly or through a library it links, fails the
# configuration here rather than showing up later as a headless crash.
set(STAMPREEL_GUI_LIBRARIES Qt6::Gui Qt6::Widgets Qt6::DBus Qt6::Svg Qt::Gui Qt::Widgets Qt::DBus)

function(_stampreel_collect_links target out)
  set(seen ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      # Generator expressions such as $<LINK_ONLY:x> name x.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      if(TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          list(APPEND seen ${aliased})
          set(link ${aliased})
        endif()
        _stampreel_collect_links(${link} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails when any of the named targets reaches a GUI library.
function(stampreel_check_core_targets)
  foreach(target ${ARGN})
    set(links)
    _stampreel_collect_links(${target} links)
    foreach(gui ${STAMPREEL_GUI_LIBRARIES})
      if(gui IN_LIST links)
        message(FATAL_ERROR "${target} is core code but links ${gui}; keep windows, "
                            "the desktop and the session bus in the GUI targets")
      endif()
    endforeach()
  endforeach()
endfunction()
