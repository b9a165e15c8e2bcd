# What `cmake --install` puts where: the two libraries, the programs, the public header, the desktop
# entry with its polkit policy and icon, and the man pages. Included from the top CMakeLists.txt
# after every target is defined.
#
# The desktop entry and the policy name the installed program by its full path, and that path is
# only known when the install runs: `cmake --install --prefix` and CPack's staging both choose the
# prefix then, so both files are written at install time from the prefix in force.

install(TARGETS velmora_platform Korvel
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/include/korvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(VELMORA_MAN_PAGES velmora-cli.1)

if(TARGET Velmora)
  # app/CMakeLists.txt installs the program itself; here is what a desktop needs to start it.
  list(APPEND VELMORA_MAN_PAGES Velmora.1)

  # Icon: the application icon drawn at build time with the dialog's other pictures.
  get_directory_property(_velmora_pictures DIRECTORY ${PROJECT_SOURCE_DIR}/app DEFINITION VELMORA_PICTURE_DIR)
  foreach(size 16 32 64)
    install(FILES ${_velmora_pictures}/128_${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME velmora.png)
  endforeach()

  # Desktop entry and polkit policy, with the program's installed path filled in.
  set(_velmora_res ${PROJECT_SOURCE_DIR}/app/res)
  set(_velmora_gen ${PROJECT_BINARY_DIR}/install)
  install(CODE "
    set(VELMORA_EXEC_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Velmora\")
    configure_file(\"${_velmora_res}/velmora.desktop\" \"${_velmora_gen}/velmora.desktop\" @ONLY)
    configure_file(\"${_velmora_res}/org.velmora.pkexec.velmora.policy\"
                   \"${_velmora_gen}/org.velmora.pkexec.velmora.policy\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
         TYPE FILE FILES \"${_velmora_gen}/velmora.desktop\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions\"
         TYPE FILE FILES \"${_velmora_gen}/org.velmora.pkexec.velmora.policy\")
  ")
endif()

# Man pages, compressed the way Debian keeps them (gzip -9n: no name or time stamp inside, so the
# same source always gives the same bytes).
find_program(VELMORA_GZIP gzip REQUIRED)
set(_velmora_man_out)
foreach(page ${VELMORA_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${VELMORA_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    VERBATIM)
  list(APPEND _velmora_man_out ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(velmora_man_pages ALL DEPENDS ${_velmora_man_out})
install(FILES ${_velmora_man_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
