# blinds_windows_resources(TARGET DESCRIPTION [ICON] [SVG drawing])
#
# Gives a Windows program its version resource and, with ICON, the
# application icon, rendered from the same drawing as the Linux icons
# (packaging/linux/icon.svg unless SVG names another). The
# Start menu, Explorer and the taskbar take the program's icon from here.
enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(BLINDS_WINDOWS_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(blinds_windows_resources target description)
  cmake_parse_arguments(R "ICON" "SVG" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(rc ${out}/${target}.rc)
  set(icon_line "")
  if(R_ICON)
    set(svg ${PROJECT_SOURCE_DIR}/packaging/linux/icon.svg)
    if(R_SVG)
      set(svg ${R_SVG})
    endif()
    set(ico ${out}/${target}.ico)
    set(pngs)
    set(icotool_args)
    foreach(size 16 24 32 48 64 256)
      set(png ${out}/icon-${size}.png)
      list(APPEND pngs ${png})
      # The large size stays PNG inside the icon, as Windows Vista and later read it.
      if(size EQUAL 256)
        list(APPEND icotool_args --raw=${png})
      else()
        list(APPEND icotool_args ${png})
      endif()
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
        DEPENDS ${svg} VERBATIM)
    endforeach()
    add_custom_command(OUTPUT ${ico}
      COMMAND ${ICOTOOL} --create --bit-depth=32 --output=${ico} ${icotool_args}
      DEPENDS ${pngs} VERBATIM)
    # The first icon in the file is the program's.
    set(icon_line "1 ICON \"${ico}\"")
  endif()
  string(REPLACE "." "," version_commas "${PROJECT_VERSION}.0")
  configure_file(${BLINDS_WINDOWS_PACKAGING_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(R_ICON)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
  endif()
endfunction()
