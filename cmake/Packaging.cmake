# Installation of what the programs do not install themselves (manual pages,
# the protocol guide and example host, the capture daemon's service file and
# configuration) and the Debian package.
#
#   cmake --install build --prefix /tmp/nubra      programs, pages, unit file
#   cpack --config build/CPackConfig.cmake -G DEB  nubra_<version>_<arch>.deb
#
# The programs' own install(TARGETS) rules live in their folders.

# Manual pages: written by hand in man/, one per program that this build
# makes, compressed at build time as Debian installs them.
file(GLOB NUBRA_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(NUBRA_MAN_GZ "")
foreach(page IN LISTS NUBRA_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  get_filename_component(program ${page} NAME_WE)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${page} ${gz}
    DEPENDS ${page}
    COMMENT "Compressing manual page ${name}"
    VERBATIM)
  list(APPEND NUBRA_MAN_GZ ${gz})
endforeach()
if(NUBRA_MAN_GZ)
  add_custom_target(nubra_man_pages ALL DEPENDS ${NUBRA_MAN_GZ})
  install(FILES ${NUBRA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Unspecified)
endif()

# The protocol guide and the example host, for integrators.
set(NUBRA_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nubra)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/protocol.md)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/protocol.md DESTINATION ${NUBRA_DOCDIR} COMPONENT Unspecified)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/examples/host/nubra_host.py)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/host/nubra_host.py
          DESTINATION ${NUBRA_DOCDIR}/examples COMPONENT Unspecified)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/host/README.md
          DESTINATION ${NUBRA_DOCDIR}/examples COMPONENT Unspecified)
endif()

# The package's copyright file: the licences of the models and the runtime
# that it carries from the npm registry (installed by their programs).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${NUBRA_DOCDIR} COMPONENT Unspecified)

# The capture daemon's unit file and its configuration. Both paths depend on
# the prefix given at install time (cmake --install --prefix, or /usr for the
# Debian package), so the unit is written by the install step itself: its
# ExecStart always names the NubraCapture that this installation put in place.
# A /usr or / prefix keeps its configuration in /etc, any other prefix in
# PREFIX/etc; the unit goes where systemd looks for it (PREFIX/lib/systemd/system,
# which is /usr/lib/systemd/system and /usr/local/lib/systemd/system).
if(TARGET NubraCapture)
  set(NUBRA_UNIT_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/nubra-capture.service.in)
  set(NUBRA_CAPTURE_CONFIG ${CMAKE_SOURCE_DIR}/packaging/capture.json)
  set(NUBRA_UNIT_STAGE ${CMAKE_BINARY_DIR}/packaging)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"/usr\" OR prefix STREQUAL \"/\")
      set(etc \"/etc\")
    else()
      set(etc \"\${prefix}/etc\")
    endif()
    # the daemon's own install rule, which ran before this one, chose bin or sbin
    set(NUBRA_BINDIR \"\${prefix}/${CMAKE_INSTALL_SBINDIR}\")
    if(NOT EXISTS \"\$ENV{DESTDIR}\${NUBRA_BINDIR}/NubraCapture\")
      set(NUBRA_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
    endif()
    set(NUBRA_CONFIG \"\${etc}/nubra/capture.json\")
    string(REPLACE \"//\" \"/\" NUBRA_BINDIR \"\${NUBRA_BINDIR}\")
    string(REPLACE \"//\" \"/\" NUBRA_CONFIG \"\${NUBRA_CONFIG}\")
    # one staged copy per destination: installs may run side by side
    string(MD5 stage \"\$ENV{DESTDIR}\${prefix}\")
    set(stage \"${NUBRA_UNIT_STAGE}/\${stage}/nubra-capture.service\")
    configure_file(\"${NUBRA_UNIT_TEMPLATE}\" \"\${stage}\" @ONLY)
    file(INSTALL DESTINATION \"\${prefix}/lib/systemd/system\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"\${stage}\")
    if(NOT EXISTS \"\$ENV{DESTDIR}\${NUBRA_CONFIG}\")
      file(INSTALL DESTINATION \"\${etc}/nubra\" TYPE FILE
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
           FILES \"${NUBRA_CAPTURE_CONFIG}\")
    endif()
  " COMPONENT Unspecified)
endif()

# Debian package. Shared-library dependencies come from dpkg-shlibdeps over
# the installed programs; the packages listed here are the ones the programs
# load at run time without linking them: models, voices, fonts, plug-ins and
# the firewall commands.
set(NUBRA_RUNTIME_PACKAGES "")
if(TARGET nubra-vision)
  list(APPEND NUBRA_RUNTIME_PACKAGES tesseract-ocr-eng tesseract-ocr-script-latn
       opencv-data fonts-dejavu-core fonts-liberation2 fontconfig)
endif()
if(TARGET NubraCapture)
  list(APPEND NUBRA_RUNTIME_PACKAGES iptables)
endif()
if(TARGET nubra-voice)
  list(APPEND NUBRA_RUNTIME_PACKAGES gstreamer1.0-plugins-base gstreamer1.0-plugins-good
       gstreamer1.0-plugins-bad gstreamer1.0-nice)
endif()
# nubra-speech: PocketSphinx's acoustic model and espeak-ng's data align the words; the
# runtime and the models it carries itself (their licences: the copyright file).
if(TARGET nubra-speech)
  list(APPEND NUBRA_RUNTIME_PACKAGES pocketsphinx-en-us espeak-ng-data)
endif()
# end nubra-speech
if(TARGET nubra-speak)
  list(APPEND NUBRA_RUNTIME_PACKAGES espeak-ng-data)
endif()
# nubra-models: the certificate authorities that HTTPS to the hub is checked against.
if(TARGET nubra-models)
  list(APPEND NUBRA_RUNTIME_PACKAGES ca-certificates)
endif()
list(REMOVE_DUPLICATES NUBRA_RUNTIME_PACKAGES)
list(JOIN NUBRA_RUNTIME_PACKAGES ", " NUBRA_DEB_DEPENDS)

set(NUBRA_DEB_CONTROL ${CMAKE_BINARY_DIR}/packaging/debian)
file(MAKE_DIRECTORY ${NUBRA_DEB_CONTROL})
set(NUBRA_DEB_EXTRA "")
if(TARGET NubraCapture)
  file(WRITE ${NUBRA_DEB_CONTROL}/conffiles "/etc/nubra/capture.json\n")
  foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${script} ${NUBRA_DEB_CONTROL}/${script} COPYONLY)
    list(APPEND NUBRA_DEB_EXTRA ${NUBRA_DEB_CONTROL}/${script})
  endforeach()
  list(APPEND NUBRA_DEB_EXTRA ${NUBRA_DEB_CONTROL}/conffiles)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nubra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Nubra developers <nubra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion programs of the Nubra privacy gateway")
set(CPACK_PACKAGE_DESCRIPTION "Five programs that a privacy gateway's host application starts so that
what AI assistant applications send can be inspected and masked on the
user's machine first: nubra-vision (PDF and image inspection and
redaction), NubraCapture (TLS flow capture towards a local gate),
nubra-voice (WebRTC voice bridge), nubra-speech (speech transcription)
and nubra-speak (speech synthesis into Opus packets); nubra-models lists
and fetches the models they use from the Hugging Face hub.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${NUBRA_DEB_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${NUBRA_DEB_EXTRA}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
