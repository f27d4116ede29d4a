# The Debian package (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME phonebook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Phone book developers <dev@phonebook.localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal telephone directory")
set(CPACK_PACKAGE_DESCRIPTION
    "A small window in which phone numbers are kept with the owner's name and
address and found again by picking the number from a list. The entries
live in myZelmo.dat in the directory the program starts in; the menu
entry starts it in the home directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; these are
# loaded at run time: the X11 platform plugin, Qt's translations, the font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-liberation")
include(CPack)
