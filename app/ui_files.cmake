# The screens, shared components, theme and bundled resources of tarvo_core.
# QML files get a flat resource alias so that they all sit in the module's own directory
# (each still imports Tarvo, which registers the module's C++ types).

list(APPEND TARVO_UI_SOURCES
  theme.h theme.cpp
  widgets/notices.h widgets/notices.cpp
  views/navigator.h views/navigator.cpp
  views/tarvo_app.h views/tarvo_app.cpp
  views/login_controller.h views/login_controller.cpp
  views/mine_controller.h views/mine_controller.cpp
  views/admin_panel_controller.h views/admin_panel_controller.cpp
  views/admin_panel_users_model.h views/admin_panel_users_model.cpp
  views/tasks_controller.h views/tasks_controller.cpp views/tasks_model.h views/tasks_model.cpp
  views/tasks_timer.h views/tasks_timer.cpp views/tasks_download.h views/tasks_download.cpp
  views/search_controller.h views/search_controller.cpp views/search_cover_cache.h views/search_cover_cache.cpp
  views/reader_controller.h views/reader_controller.cpp
)

set(_tarvo_qml
  Main.qml
  widgets/MCard.qml widgets/LoadingView.qml widgets/EmptyView.qml widgets/ErrorBanner.qml
  widgets/StatusChip.qml widgets/BottomNotice.qml widgets/TopBar.qml widgets/MButton.qml
  widgets/MSwitch.qml widgets/MTextField.qml widgets/MIcon.qml
  views/Splash.qml views/RootView.qml views/NavigationBar.qml
  views/SearchView.qml views/TasksView.qml views/MineView.qml views/SiteInfoDialog.qml
  views/TaskCardDelegate.qml
  views/LoginView.qml
  views/AdminPanelView.qml views/AdminPanelDialog.qml
  views/BookCover.qml views/FormatSheet.qml views/ReaderView.qml views/ChapterList.qml views/ChapterReading.qml
)
foreach(_file IN LISTS _tarvo_qml)
  get_filename_component(_name ${_file} NAME)
  set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS ${_name})
endforeach()
list(APPEND TARVO_QML_FILES ${_tarvo_qml})

file(GLOB _tarvo_icons RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/icons/*.svg)
list(APPEND TARVO_RESOURCES ${_tarvo_icons} icons/LICENSE)

target_include_directories(tarvo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/views ${CMAKE_CURRENT_LIST_DIR}/widgets)
