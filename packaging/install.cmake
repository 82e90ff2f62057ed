# What `cmake --install` puts where, and the Debian package made of it.
install(TARGETS qvzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qvunzip)
  install(TARGETS qvunzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS qvcodec qvcodec_static EXPORT qvcodecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES man/qvzip.1 man/qvunzip.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/qvcodec.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The pkg-config file finds the tree from where it lies, so that it stays
# right under any --prefix or DESTDIR.
file(RELATIVE_PATH QV_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(packaging/qvcodec.pc.in qvcodec.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvcodec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(CMakePackageConfigHelpers)
set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvcodec)
install(EXPORT qvcodecTargets NAMESPACE qvcodec:: DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(qvcodecConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES packaging/qvcodecConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qvcodecConfigVersion.cmake
  DESTINATION ${QV_CMAKE_DIR})

set(CPACK_PACKAGE_NAME qvzip)
set(CPACK_PACKAGE_VENDOR "qvzip developers")
set(CPACK_PACKAGE_CONTACT "qvzip developers <qvzip@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP archivers qvzip and qvunzip, and the libqvcodec library")
set(CPACK_PACKAGE_DESCRIPTION "qvzip and qvunzip create, list and extract ZIP archives with the methods\
 Stored, Shrunk, Imploded, Scrunched, Huffed and Mashed, and list ARJ and LHA archives.\
 libqvcodec offers the six methods to C and C++ programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
