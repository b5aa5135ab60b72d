# 64-bit Windows, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake; `make windows`).
# target_clones needs ifunc, which Windows' loader does not have
add_compile_definitions(SELVANE_NO_VECTOR_CLONES _USE_MATH_DEFINES _FILE_OFFSET_BITS=64
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# the programs carry their runtime's C++ parts; no libstdc++ or libgcc DLL to ship
add_link_options(-static-libgcc -static-libstdc++)
set(SELVANE_BENCH OFF CACHE BOOL "" FORCE)
# Core tests that start helper programs with fork() or popen() and read POSIX
# wait statuses, or limit resources with setrlimit(), and the engine-devices test
# that names PortAudio: Linux-only as they are written.
set(SELVANE_WINDOWS_SKIPPED_TESTS test_analyze_cli test_fingers_cli test_file_loader test_file_play_thread
  test_fuzz_corpus test_practice_playback test_intonation_report test_wav_writer
  test_sound_engine_devices
  # the stores' bad files: FIFOs, /dev/zero, links, fork() and setrlimit(RLIMIT_FSIZE)
  test_practice_log_files test_unfinished_save
  # the Linux sound servers' own: PortAudio, PulseAudio's script, no server
  test_audio_no_server test_audio_pa_reset test_audio_server_script test_audio_file_player
  test_audio_practice)
# The tests are listed when ctest runs them (under Wine), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Qt SVG where the cross-built Qt has it; without it the pictures travel
# pre-rendered (cmake/windows-package.cmake).
function(selvane_windows_qt_svg)
  find_package(Qt6Svg QUIET)
  if(NOT Qt6Svg_FOUND)
    message(STATUS "Windows: no Qt SVG; the pictures are pre-rendered with SELVANE_HOST_RENDER_ICON")
    set(SELVANE_QT_SVG "" PARENT_SCOPE)
    set(SELVANE_QT_SVG_TARGET "" PARENT_SCOPE)
  endif()
endfunction()
# the host's rcc compresses with zstd, which Windows' Qt is built without
set(CMAKE_AUTORCC_OPTIONS --no-zstd)
