# The TNC server's settings file and its systemd unit, installed where the prefix of
# this install puts them: the package's (/usr) has its settings in /etc, as Debian's
# do; any other prefix keeps them under itself (/usr/local/etc). The unit names the
# program and the file where they are. Run by `cmake --install` and by cpack, with
# KORVELIN_PACKAGING, KORVELIN_BUILD and KORVELIN_BINDIR set.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(KORVELIN_TNC "${prefix}/${KORVELIN_BINDIR}/korvelin-tnc")
set(KORVELIN_TNC_CONFIG "${sysconfdir}/korvelin/tnc.conf")

# A settings file the sysop has changed is theirs: an install over it leaves it as it
# is (the package's is a conffile, which dpkg looks after).
if(EXISTS "$ENV{DESTDIR}${KORVELIN_TNC_CONFIG}")
  message(STATUS "Kept: $ENV{DESTDIR}${KORVELIN_TNC_CONFIG}")
else()
  file(INSTALL "${KORVELIN_PACKAGING}/tnc.conf" DESTINATION "${sysconfdir}/korvelin"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

file(READ "${KORVELIN_PACKAGING}/korvelin-tnc.service.in" unit)
string(CONFIGURE "${unit}" unit @ONLY)
file(WRITE "${KORVELIN_BUILD}/packaging/korvelin-tnc.service" "${unit}")
file(INSTALL "${KORVELIN_BUILD}/packaging/korvelin-tnc.service" DESTINATION "${prefix}/lib/systemd/system"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
