# The system libraries that the core uses, as imported targets. Every one comes from Debian's
# packages (scripts/install-deps); nothing is downloaded at build time.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
# clang before 17 misplaces the destructors of a full-expression's temporaries when it holds an
# immediate invocation, which every fmt::format with a literal format string is: temporaries made
# earlier in the expression are destroyed once too early and once again at its end (use after
# scope, double free). Without consteval fmt checks the format at run time; gcc still checks it
# at compile time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS "FMT_CONSTEVAL=")
endif()
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

if(VELLUMARK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VELLUMARK_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The exhibit PDF, whose file our own code writes (core/render): Pango for shaping and line
# breaking, its cairo font map for the few reads made through cairo's fonts (a colour glyph's ink
# box, a line cut with an ellipsis), cairo's image surfaces for colour glyph pictures, fontconfig
# to pin fonts, and the image codecs for attachments.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo pango fontconfig)
pkg_check_modules(IMAGECODECS REQUIRED IMPORTED_TARGET libjpeg libpng libheif libde265 libexif)
# The render tests' image fixtures (compiled into the tests, the picture benchmark and the seed
# writer) code clips of several HEVC pictures with x265 itself.
pkg_check_modules(X265 REQUIRED IMPORTED_TARGET x265)

# The application (app/) is the only user of Qt; its model needs QtCore alone.
if(EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Core)
endif()
# The window (app/ui) adds Widgets and Gui, Network for the local socket by which a second start
# reaches the running instance, and its widget tests QtTest.
if(EXISTS ${PROJECT_SOURCE_DIR}/app/ui/CMakeLists.txt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Gui DBus Network)
  if(VELLUMARK_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
  endif()
endif()
