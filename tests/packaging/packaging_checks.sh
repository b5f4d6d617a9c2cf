#!/usr/bin/env bash
# Checks of the packaged client, one per CTest test (tests/packaging/CMakeLists.txt):
#
#   packaging_checks.sh metadata      desktop entry and AppStream metadata pass their validators
#                                     without a warning, and agree on the application ID
#   packaging_checks.sh install-tree  `cmake --install` into a temporary prefix puts exactly the
#                                     expected files in place (icons at their pixel sizes)
#   packaging_checks.sh deb           CPack makes the .deb; its file list and its dependencies
#   packaging_checks.sh deb-install   the .deb installs with apt-get, the installed client starts
#                                     from the menu entry's Exec line under Xvfb with its title,
#                                     icon and window class, and apt-get remove leaves nothing
#   packaging_checks.sh windows-config the Windows code paths configure on this machine (forced),
#                                     the generated resource file compiles with windres, Qt's
#                                     QML deployment copies every module the screens import, and
#                                     the NSIS installer script compiles with makensis
#
# Environment (set by CTest): TARVO_SOURCE_DIR, TARVO_BUILD_DIR, TARVO_APP_ID,
# TARVO_EXECUTABLE_NAME, TARVO_WM_CLASS, TARVO_VERSION, TARVO_ICON_PNG_SIZES, TARVO_ICON_ICO_SIZES,
# TARVO_DEB_DIR (where the deb check leaves the package for deb-install).
set -euo pipefail

SKIP=77 # CTest's SKIP_RETURN_CODE for these tests
TITLE="Tarvo小说下载站"
PACKAGE=tarvo-novel

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit "$SKIP"; }
need() { command -v "$1" >/dev/null || fail "$1 is missing (scripts/install-deps installs it)"; }

TMP="$(mktemp -d)"
cleanup_tmp() { rm -rf "$TMP"; }
trap cleanup_tmp EXIT

# Width and height of a PNG, read from its IHDR chunk.
png_size() {
  local w h
  read -r w h <<<"$(od -An -tu4 --endian=big -j16 -N8 "$1")"
  echo "${w}x${h}"
}

QT_QML_DIR="$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)"

# The directories of the Qt QML modules that the screens import, as qmlimportscanner finds them
# (with the modules those depend on), sorted.
qml_module_dirs() {
  need /usr/lib/qt6/libexec/qmlimportscanner
  /usr/lib/qt6/libexec/qmlimportscanner -rootPath "$TARVO_SOURCE_DIR/app" -importPath "$QT_QML_DIR" \
    >"$TMP/imports.json"
  grep -o '"path": *"[^"]*"' "$TMP/imports.json" | sed 's/.*"path": *"//; s/"$//' | grep "^$QT_QML_DIR/" \
    | sort -u >"$TMP/qml-module-dirs"
  [ -s "$TMP/qml-module-dirs" ] || fail "qmlimportscanner found no Qt QML modules in app/"
  cat "$TMP/qml-module-dirs"
}

# Every path the install rules must put under a prefix, sorted.
expected_files() {
  local prefix="$1"
  {
    echo "$prefix/bin/$TARVO_EXECUTABLE_NAME"
    echo "$prefix/share/applications/$TARVO_APP_ID.desktop"
    echo "$prefix/share/metainfo/$TARVO_APP_ID.metainfo.xml"
    echo "$prefix/share/icons/hicolor/scalable/apps/$TARVO_APP_ID.svg"
    for size in $TARVO_ICON_PNG_SIZES; do
      echo "$prefix/share/icons/hicolor/${size}x${size}/apps/$TARVO_APP_ID.png"
    done
  } | sort
}

# The value of KEY in the [Desktop Entry] group of a desktop file.
desktop_key() {
  sed -n '/^\[Desktop Entry\]/,/^\[/p' "$1" | sed -n "s/^$2=//p" | head -n 1
}

check_metadata() {
  need desktop-file-validate
  need appstreamcli
  local desktop="$TARVO_BUILD_DIR/packaging/$TARVO_APP_ID.desktop"
  local metainfo="$TARVO_BUILD_DIR/packaging/$TARVO_APP_ID.metainfo.xml"
  [ -f "$desktop" ] || fail "no desktop entry at $desktop"
  [ -f "$metainfo" ] || fail "no AppStream metadata at $metainfo"

  # desktop-file-validate prints its errors, warnings and hints and exits 0 on hints: any
  # output at all counts as a failure here.
  local out
  out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate reports: $out"
  # --pedantic: the informational and pedantic notes count too.
  out="$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1)" \
    || fail "appstreamcli validate: $out"
  echo "$out" | grep -qE '^(E|W|I|P):' && fail "appstreamcli validate reports: $out"

  [ "$(desktop_key "$desktop" Name)" = "$TITLE" ] || fail "desktop Name is not $TITLE"
  [ "$(desktop_key "$desktop" Icon)" = "$TARVO_APP_ID" ] || fail "desktop Icon is not the application ID"
  [ "$(desktop_key "$desktop" Exec)" = "$TARVO_EXECUTABLE_NAME" ] || fail "desktop Exec is not $TARVO_EXECUTABLE_NAME"
  [ "$(desktop_key "$desktop" StartupWMClass)" = "$TARVO_WM_CLASS" ] || fail "StartupWMClass is not $TARVO_WM_CLASS"
  for key in 'GenericName' 'GenericName\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]' 'Keywords' 'Keywords\[zh_CN\]' 'Categories'; do
    [ -n "$(desktop_key "$desktop" "$key")" ] || fail "desktop entry has no $key"
  done

  grep -qF "<id>$TARVO_APP_ID</id>" "$metainfo" || fail "metainfo id is not $TARVO_APP_ID"
  grep -qF "<launchable type=\"desktop-id\">$TARVO_APP_ID.desktop</launchable>" "$metainfo" \
    || fail "metainfo does not launch $TARVO_APP_ID.desktop"
  grep -qF "<release version=\"$TARVO_VERSION\"" "$metainfo" || fail "metainfo has no release $TARVO_VERSION"
  grep -qF "<binary>$TARVO_EXECUTABLE_NAME</binary>" "$metainfo" || fail "metainfo does not provide the binary"
  echo "metadata: desktop entry and AppStream metadata valid"
}

check_install_tree() {
  local prefix="$TMP/prefix"
  cmake --install "$TARVO_BUILD_DIR" --prefix "$prefix" >"$TMP/install.log" 2>&1 \
    || { cat "$TMP/install.log" >&2; fail "cmake --install failed"; }
  expected_files "$prefix" >"$TMP/expected"
  find "$prefix" -type f | sort >"$TMP/actual"
  diff -u "$TMP/expected" "$TMP/actual" >&2 || fail "installed files differ from the expected list (- expected, + installed)"

  [ -x "$prefix/bin/$TARVO_EXECUTABLE_NAME" ] || fail "the client is not executable"
  for size in $TARVO_ICON_PNG_SIZES; do
    local png="$prefix/share/icons/hicolor/${size}x${size}/apps/$TARVO_APP_ID.png"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png"), not ${size}x${size}"
  done
  cmp -s "$TARVO_SOURCE_DIR/packaging/icons/$TARVO_APP_ID.svg" \
    "$prefix/share/icons/hicolor/scalable/apps/$TARVO_APP_ID.svg" || fail "the scalable icon is not the SVG source"
  echo "install-tree: $(wc -l <"$TMP/actual") files in place"
}

check_deb() {
  need cpack
  need dpkg-deb
  need dpkg-shlibdeps
  mkdir -p "$TARVO_DEB_DIR"
  rm -f "$TARVO_DEB_DIR"/*.deb
  (cd "$TARVO_BUILD_DIR" && cpack -G DEB -B "$TMP/cpack") >"$TMP/cpack.log" 2>&1 \
    || { cat "$TMP/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local arch deb
  arch="$(dpkg --print-architecture)"
  deb="$TMP/cpack/${PACKAGE}_${TARVO_VERSION}_${arch}.deb"
  [ -f "$deb" ] || { ls -l "$TMP/cpack" >&2; fail "no ${PACKAGE}_${TARVO_VERSION}_${arch}.deb"; }

  [ "$(dpkg-deb -f "$deb" Package)" = "$PACKAGE" ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$TARVO_VERSION" ] || fail "version is not $TARVO_VERSION"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"

  # Files: exactly those of the install rules, under /usr, owned by root.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$TMP/deb-files"
  expected_files /usr >"$TMP/expected"
  diff -u "$TMP/expected" "$TMP/deb-files" >&2 || fail "the .deb's files differ from the expected list (- expected, + in the .deb)"
  if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' >/dev/null; then
    fail "files in the .deb not owned by root"
  fi
  # Stripped: the package carries no debug sections.
  dpkg-deb -x "$deb" "$TMP/unpacked"
  file "$TMP/unpacked/usr/bin/$TARVO_EXECUTABLE_NAME" | grep -q 'not stripped' && fail "the client in the .deb is not stripped"
  readelf -d "$TMP/unpacked/usr/bin/$TARVO_EXECUTABLE_NAME" | grep -E 'RPATH|RUNPATH' >&2 \
    && fail "the client in the .deb has a run path"

  # Dependencies: the shared libraries the client links (dpkg-shlibdeps), what it loads at run
  # time (the SVG image plugin for its icons, libsecret through QtKeychain, a keyring), and every
  # QML module that the screens import, by the package that holds the module here.
  local depends
  depends="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//')"
  for pkg in libqt6core6 libqt6gui6 libqt6network6 libqt6qml6 libqt6quickcontrols2-6 libqt6keychain1 \
             libqt6svg6 libsecret-1-0 "gnome-keyring | kwalletmanager"; do
    grep -qxF "$pkg" <<<"$depends" || fail "Depends lacks $pkg: $(dpkg-deb -f "$deb" Depends)"
  done
  grep -q '^libqcoro6' <<<"$depends" || fail "Depends lacks the QCoro libraries"
  qml_module_dirs >"$TMP/qml-dirs"
  local qml_pkgs
  qml_pkgs="$(sed 's|$|/qmldir|' "$TMP/qml-dirs" | xargs dpkg -S | cut -d: -f1 | sort -u)"
  for pkg in $qml_pkgs; do
    grep -qxF "$pkg" <<<"$depends" || fail "Depends lacks $pkg, which holds a QML module the client imports"
  done

  cp "$deb" "$TARVO_DEB_DIR/"
  echo "deb: $(basename "$deb"), $(wc -l <"$TMP/deb-files") files; QML packages: $(echo $qml_pkgs)"
}

check_deb_install() {
  [ "$(id -u)" = 0 ] || skip "installing the .deb needs root (CI runs as root on a throwaway machine)"
  command -v apt-get >/dev/null || skip "no apt-get on this machine"
  need xvfb-run
  need xwininfo
  need xprop
  need dbus-run-session
  if dpkg -s "$PACKAGE" >/dev/null 2>&1; then
    skip "$PACKAGE is already installed here; not replacing (and then removing) someone's copy"
  fi
  local deb
  deb="$(find "$TARVO_DEB_DIR" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)"
  [ -n "$deb" ] || fail "no .deb in $TARVO_DEB_DIR (the deb check makes it)"

  # Global, not local: the EXIT trap runs after this function has returned.
  DEB_INSTALLED=0
  remove_package() {
    if [ "$DEB_INSTALLED" = 1 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq "$PACKAGE" >/dev/null 2>&1 || true
    fi
    cleanup_tmp
  }
  trap remove_package EXIT

  # Recommends are left out so that the check needs only what the machine already has.
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends \
    "$deb" >"$TMP/apt-install.log" 2>&1 || { cat "$TMP/apt-install.log" >&2; fail "apt-get install $deb failed"; }
  DEB_INSTALLED=1
  dpkg -L "$PACKAGE" | while read -r path; do [ -d "$path" ] || echo "$path"; done | sort >"$TMP/package-files"
  expected_files /usr >"$TMP/expected"
  diff -u "$TMP/expected" "$TMP/package-files" >&2 || fail "dpkg -L differs from the expected list"

  # Start the client the way the menu does: the Exec line of the installed desktop entry.
  local desktop=/usr/share/applications/$TARVO_APP_ID.desktop exec_line
  exec_line="$(desktop_key "$desktop" Exec)"
  [ "$(command -v "${exec_line%% *}")" = "/usr/bin/$TARVO_EXECUTABLE_NAME" ] \
    || fail "Exec=$exec_line does not run /usr/bin/$TARVO_EXECUTABLE_NAME"
  local home="$TMP/home"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  set +e
  env -u QT_QPA_PLATFORM -u QT_LOGGING_RULES HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    TARVO_BASE_URL=http://127.0.0.1:9 EXEC_LINE="$exec_line" TITLE="$TITLE" OUT="$TMP/window" \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
      $EXEC_LINE >"$OUT.log" 2>&1 &
      client=$!
      id=""
      for _ in $(seq 1 150); do
        id="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$TITLE\":" | awk "{print \$1}" | head -n 1)"
        if [ -n "$id" ] || ! kill -0 "$client" 2>/dev/null; then break; fi
        sleep 0.2
      done
      status=1
      if [ -n "$id" ]; then
        xprop -id "$id" WM_CLASS _NET_WM_NAME >"$OUT.props" 2>&1
        # xprop draws _NET_WM_ICON as pictures, one "Icon (W x H):" header each.
        xprop -id "$id" _NET_WM_ICON 2>&1 | grep -o "Icon ([0-9]* x [0-9]*)" >"$OUT.icons"
        status=0
      fi
      if kill -0 "$client" 2>/dev/null; then kill "$client"; wait "$client" 2>/dev/null; else status=2; fi
      exit "$status"
    ' >"$TMP/xvfb.log" 2>&1
  local status=$?
  set -e
  if [ "$status" != 0 ]; then
    cat "$TMP/xvfb.log" "$TMP/window.log" >&2 2>/dev/null || true
    [ "$status" = 2 ] && fail "the installed client exited by itself"
    fail "no window titled $TITLE appeared"
  fi
  grep -qF "_NET_WM_NAME(UTF8_STRING) = \"$TITLE\"" "$TMP/window.props" || fail "window title: $(cat "$TMP/window.props")"
  grep -qF "WM_CLASS(STRING) = \"$TARVO_EXECUTABLE_NAME\", \"$TARVO_WM_CLASS\"" "$TMP/window.props" \
    || fail "window class is not the desktop entry's StartupWMClass: $(cat "$TMP/window.props")"
  grep -qx "Icon (32 x 32)" "$TMP/window.icons" || fail "the window has no 32×32 icon: $(cat "$TMP/window.icons")"
  grep -qx "Icon (16 x 16)" "$TMP/window.icons" || fail "the window has no 16×16 icon: $(cat "$TMP/window.icons")"

  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq "$PACKAGE" \
    >"$TMP/apt-remove.log" 2>&1 || { cat "$TMP/apt-remove.log" >&2; fail "apt-get remove failed"; }
  DEB_INSTALLED=0
  if dpkg -s "$PACKAGE" 2>/dev/null | grep -q '^Status: .* installed'; then fail "still installed after remove"; fi
  local left
  left="$(while read -r path; do [ -e "$path" ] && echo "$path"; done <"$TMP/package-files" || true)"
  [ -z "$left" ] || fail "apt-get remove left files behind: $left"
  echo "deb-install: installed, window \"$TITLE\" with icons $(tr '\n' ' ' <"$TMP/window.icons"), removed cleanly"
}

check_windows_config() {
  need x86_64-w64-mingw32-windres
  local build="$TMP/windows"
  # Configure only (a Linux build of this tree is not meant to be built): the Windows branches
  # of the packaging run, with the tests, benchmarks and demo service left out.
  cmake -S "$TARVO_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARVO_PACKAGING_ASSUME_WINDOWS=ON -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_BENCHMARKS=OFF \
    -DTARVO_BUILD_DEVSERVICE=OFF >"$TMP/configure.log" 2>&1 \
    || { cat "$TMP/configure.log" >&2; fail "configuring with the Windows packaging failed"; }
  grep -E 'CMake (Warning|Deprecation)' "$TMP/configure.log" >&2 && fail "configure printed warnings"

  local rc="$build/packaging/$TARVO_EXECUTABLE_NAME.rc"
  [ -f "$rc" ] || fail "no resource file $rc"
  local version_commas
  version_commas="$(echo "$TARVO_VERSION" | awk -F. '{printf "%d,%d,%d,%d", $1, $2, $3, $4}')"
  grep -q "FILEVERSION $version_commas\$" "$rc" || fail "FILEVERSION is not $version_commas"
  grep -qF "VALUE \"ProductName\", \"$TITLE\"" "$rc" || fail "ProductName is not $TITLE"
  grep -qF "VALUE \"ProductVersion\", \"$TARVO_VERSION\"" "$rc" || fail "ProductVersion is not $TARVO_VERSION"
  # The icon the resource names is the one this build renders; windres must accept the whole
  # file, icon included (rc.exe reads the same syntax).
  cmake --build "$build" --target tarvo_app_icons >"$TMP/icons.log" 2>&1 \
    || { cat "$TMP/icons.log" >&2; fail "rendering the icons failed"; }
  # The host's preprocessor with the SDK constants the file uses (no MinGW compiler here).
  x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-I"$(dirname "$0")/windows_sdk_stub" \
    --input-format=rc --output-format=coff -i "$rc" -o "$TMP/app.res.o" \
    >"$TMP/windres.log" 2>&1 || { cat "$TMP/windres.log" >&2; fail "windres rejected $rc"; }
  # The compiled resource holds the icon group and the version block with the UTF-16 name.
  x86_64-w64-mingw32-windres --input-format=coff --output-format=rc -i "$TMP/app.res.o" -o "$TMP/app.roundtrip.rc"
  local icons expected_icons=0 utf16_title=""
  icons="$(grep -c 'RT_ICON' "$TMP/app.roundtrip.rc" || true)"
  for _ in $TARVO_ICON_ICO_SIZES; do expected_icons=$((expected_icons + 1)); done
  [ "$icons" = "$expected_icons" ] || fail "the compiled resource has $icons icon images, not $expected_icons"
  grep -q 'VERSIONINFO' "$TMP/app.roundtrip.rc" || fail "no version information in the compiled resource"
  # The product name came through the UTF-8 code page as UTF-16 (windres writes it back as
  # escapes, e.g. \x5c0f for 小); a wrong code page would give other code units.
  local unit code
  for unit in $(printf '%s' "$TITLE" | iconv -f UTF-8 -t UTF-16LE | od -An -tx2 -v); do
    code=$((16#$unit))
    if [ "$code" -lt 128 ]; then
      utf16_title+="$(printf "\\$(printf '%03o' "$code")")"
    else
      utf16_title+="$(printf '\\x%x' "$code")"
    fi
  done
  grep -qF "VALUE \"ProductName\", L\"$utf16_title\"" "$TMP/app.roundtrip.rc" \
    || fail "ProductName did not compile to UTF-16 \"$utf16_title\": $(grep ProductName "$TMP/app.roundtrip.rc")"

  # Installer settings and the deployment that `cmake --install` runs on Windows.
  local cpack="$build/CPackConfig.cmake"
  grep -qF 'set(CPACK_GENERATOR "NSIS;ZIP")' "$cpack" || fail "CPack generators are not NSIS and ZIP"
  grep -qF "set(CPACK_NSIS_DISPLAY_NAME \"$TITLE\")" "$cpack" || fail "installer display name"
  grep -qF 'set(CPACK_NSIS_DEFINES "Unicode true")' "$cpack" || fail "installer is not Unicode"
  grep -qF "set(CPACK_NSIS_MUI_ICON \"$build/packaging/icons/$TARVO_EXECUTABLE_NAME.ico\")" "$cpack" \
    || fail "installer icon"
  local install_script="$build/packaging/cmake_install.cmake"
  grep -q 'deploy_qml_app_tarvo_novel' "$install_script" || fail "the Qt deployment script is not run on install"
  grep -q 'libqt6keychain' "$install_script" || fail "QtKeychain is not installed beside the client"
  grep -q 'libQCoro6Core' "$install_script" || fail "QCoro is not installed beside the client"

  # The QML half of the Windows deployment is CMake code that runs here too: Qt's
  # qt_deploy_qml_imports, fed with this build's import scan of the client, must copy every Qt
  # QML module the screens import (windeployqt then adds the libraries and plugins).
  cat >"$TMP/deploy_qml.cmake" <<EOS
set(CMAKE_INSTALL_PREFIX "$TMP/deployed")
include("$TARVO_BUILD_DIR/.qt/QtDeploySupport.cmake")
qt_deploy_qml_imports(TARGET $TARVO_EXECUTABLE_NAME)
EOS
  cmake -P "$TMP/deploy_qml.cmake" >"$TMP/deploy_qml.log" 2>&1 \
    || { cat "$TMP/deploy_qml.log" >&2; fail "qt_deploy_qml_imports failed for the client"; }
  local dir missing=""
  qml_module_dirs >"$TMP/qml-dirs"
  while read -r dir; do
    [ -f "$TMP/deployed/qml/${dir#"$QT_QML_DIR"/}/qmldir" ] || missing+=" ${dir#"$QT_QML_DIR"/}"
  done <"$TMP/qml-dirs"
  [ -z "$missing" ] || fail "the QML deployment left out:$missing"

  # The installer script: CPack writes it from its template and these settings and makensis
  # compiles it. The payload is a stand-in (this machine has no Windows build to install).
  need makensis
  mkdir -p "$TMP/payload/bin"
  echo "stand-in" >"$TMP/payload/bin/$TARVO_EXECUTABLE_NAME.exe"
  (cd "$build" && cpack -G NSIS -D CPACK_INSTALL_CMAKE_PROJECTS= \
    -D "CPACK_INSTALLED_DIRECTORIES=$TMP/payload;/" -B "$TMP/nsis") >"$TMP/nsis.log" 2>&1 \
    || { cat "$TMP/nsis.log" "$TMP"/nsis/_CPack_Packages/*/NSIS/NSISOutput.log >&2 2>/dev/null; fail "cpack -G NSIS failed"; }
  [ -f "$TMP/nsis/tarvo-novel-$TARVO_VERSION-win64.exe" ] || fail "no installer tarvo-novel-$TARVO_VERSION-win64.exe"
  local nsi
  nsi="$(find "$TMP/nsis/_CPack_Packages" -name project.nsi | head -n 1)"
  grep -qx 'Unicode true' "$nsi" || fail "the installer script is not Unicode"
  grep -qF "CreateShortCut \"\$SMPROGRAMS\\\$STARTMENU_FOLDER\\$TITLE.lnk\" \"\$INSTDIR\\bin\\$TARVO_EXECUTABLE_NAME.exe\"" "$nsi" \
    || fail "no Start menu shortcut \"$TITLE\" to bin\\$TARVO_EXECUTABLE_NAME.exe"
  echo "windows-config: configured; $(basename "$rc") compiles with windres; QML modules deploy; the NSIS installer script compiles; deployment and libraries in the install script"
}

case "${1:-}" in
  metadata) check_metadata ;;
  install-tree) check_install_tree ;;
  deb) check_deb ;;
  deb-install) check_deb_install ;;
  windows-config) check_windows_config ;;
  *) echo "usage: $0 metadata|install-tree|deb|deb-install|windows-config" >&2; exit 2 ;;
esac
