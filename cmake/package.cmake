# The Debian package of the program: `cpack -G DEB` in the build folder gives
# orlavin_VERSION_amd64.deb with the program, its desktop entry and its icon.

if(NOT TARGET orlavin)
    return()
endif()

include(GNUInstallDirs)
install(TARGETS orlavin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/orlavin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/orlavin.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orlavin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Network diagnostics desktop program")
set(CPACK_PACKAGE_DESCRIPTION
    "ICMP and TCP traceroutes, continuous ping with graphs, a STUN NAT-type test and local \
network, public IP and DNS information in one window, with text reports and a LAN browser \
interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orlavin maintainers <maintainers@orlavin.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME "orlavin_${PROJECT_VERSION}_amd64.deb")
# The runtime libraries come from dpkg-shlibdeps; the tools the program runs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "traceroute, tcptraceroute, bind9-dnsutils, curl, xdg-utils")
# Installing an update or the TCP traceroute tool asks for rights through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
include(CPack)
