# CPack: `cpack` in the build directory (scripts/package runs it) makes the packages of the
# client — a .deb on Linux, an NSIS installer and a ZIP of the deployed folder on Windows. Only
# what the install rules above install goes in: not the demo service, the tests or the tools.

set(CPACK_PACKAGE_NAME "tarvo-novel")
set(CPACK_PACKAGE_VENDOR "Tarvo")
set(CPACK_PACKAGE_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TARVO_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TARVO_PRODUCT_NAME}: search, download and read web novels")
set(CPACK_PACKAGE_DESCRIPTION
  "The desktop client of a self-hosted web-novel download service: search for a book, have the \
service convert it into a TXT, EPUB or PDF file, follow the download tasks, save the finished \
files, and read books online chapter by chapter.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tarvo Novel")
set(CPACK_PACKAGE_EXECUTABLES "${TARVO_EXECUTABLE_NAME}" "${TARVO_PRODUCT_NAME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)

if(_tarvo_windows)
  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_PACKAGE_FILE_NAME "tarvo-novel-${PROJECT_VERSION}-win64")
  # Chinese names in the installer's pages and shortcuts need a Unicode installer.
  set(CPACK_NSIS_DEFINES "Unicode true")
  set(CPACK_NSIS_PACKAGE_NAME "${TARVO_PRODUCT_NAME}")
  set(CPACK_NSIS_DISPLAY_NAME "${TARVO_PRODUCT_NAME}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON "${TARVO_ICON_ICO}")
  set(CPACK_NSIS_MUI_UNIICON "${TARVO_ICON_ICO}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\${TARVO_EXECUTABLE_NAME}.exe")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY "bin")
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN "${TARVO_EXECUTABLE_NAME}.exe")
  set(CPACK_NSIS_URL_INFO_ABOUT "${TARVO_HOMEPAGE_URL}")
  set(CPACK_NSIS_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MODIFY_PATH OFF)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
elseif(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "net")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # Libraries the client links to: found by dpkg-shlibdeps. What it loads at run time is not
  # linked and is listed here: the QML modules its screens import (each package of a module
  # that qmlimportscanner reports for app/, checked by tests/packaging), Qt.labs.folderlistmodel
  # for Qt Quick Dialogs' own file dialog where the desktop has no native one, Qt SVG, whose
  # image plugin draws the screens' icons (the client does not link Qt SVG itself), libsecret,
  # which QtKeychain opens at run time, and a secret-service backend (QtKeychain's own choice).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(TARVO_DEB_RUNTIME_DEPENDS
    qml6-module-qt-labs-platform
    qml6-module-qtqml
    qml6-module-qtqml-models
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-dialogs
    qml6-module-qtquick-layouts
    qml6-module-qtquick-shapes
    qml6-module-qtquick-templates
    qml6-module-qtquick-window
    qml6-module-qt-labs-folderlistmodel
    libqt6svg6
    libsecret-1-0
    "gnome-keyring | kwalletmanager")
  list(JOIN TARVO_DEB_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  # Chinese glyphs of the right (Simplified) forms, the Wayland platform plugin, and the image
  # formats of covers beyond PNG/JPEG/GIF.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-wayland, qt6-image-formats-plugins")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
else()
  set(CPACK_GENERATOR "TGZ")
endif()

include(CPack)
