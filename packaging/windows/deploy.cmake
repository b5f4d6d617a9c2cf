# Windows: `cmake --install` (and so CPack) puts into the prefix a folder that runs on a machine
# without Qt: the client in bin/, the Qt libraries and plugins beside it (windeployqt, through
# Qt's deployment script), the QML modules the screens import, Qt's translations (Chinese among
# them, for Qt's own dialogs), qt.conf, QtKeychain and QCoro, and the MSVC runtime.

# Qt 6.5 renamed FILENAME_VARIABLE to OUTPUT_SCRIPT and added NO_COMPILER_RUNTIME (the runtime
# is installed by InstallRequiredSystemLibraries below instead of windeployqt's redistributable
# installer). Qt 6.4 supports this command on Windows and macOS only; NO_UNSUPPORTED_PLATFORM_ERROR
# lets a Linux machine configure this file to check it.
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
  qt_generate_deploy_qml_app_script(
    TARGET tarvo_novel
    OUTPUT_SCRIPT TARVO_DEPLOY_SCRIPT
    NO_UNSUPPORTED_PLATFORM_ERROR
    NO_COMPILER_RUNTIME)
else()
  qt_generate_deploy_qml_app_script(
    TARGET tarvo_novel
    FILENAME_VARIABLE TARVO_DEPLOY_SCRIPT
    NO_UNSUPPORTED_PLATFORM_ERROR)
endif()
install(SCRIPT ${TARVO_DEPLOY_SCRIPT})

# windeployqt copies Qt's own libraries only.
set(_tarvo_shared_deps)
foreach(dep IN ITEMS Qt6Keychain::Qt6Keychain QCoro6::Core QCoro6::Network)
  get_target_property(_aliased ${dep} ALIASED_TARGET)
  if(_aliased)
    set(dep ${_aliased})
  endif()
  get_target_property(_type ${dep} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    list(APPEND _tarvo_shared_deps ${dep})
  endif()
endforeach()
if(_tarvo_shared_deps)
  install(IMPORTED_RUNTIME_ARTIFACTS ${_tarvo_shared_deps}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
set(CMAKE_INSTALL_UCRT_LIBRARIES ON)
include(InstallRequiredSystemLibraries)
