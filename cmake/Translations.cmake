# Texts of the client for translators. The build never changes the source tree:
# `cmake --build build --target update_translations` runs lupdate over app/ and
# ui/ and refreshes the .ts files below. quillmark_en.ts holds only the English
# plural forms of texts counted with %n (lupdate -pluralonly); the texts
# themselves are English in the code.
find_package(Qt6 QUIET COMPONENTS LinguistTools)
if(NOT Qt6LinguistTools_FOUND)
  message(STATUS "Qt Linguist tools not found: no update_translations target (qt6-tools-dev, qt6-l10n-tools)")
  return()
endif()

file(GLOB QM_TRANSLATED_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
  ${PROJECT_SOURCE_DIR}/ui/*.cpp ${PROJECT_SOURCE_DIR}/ui/*.h)
qt_add_lupdate(quillmark-documents
  TS_FILES ${PROJECT_SOURCE_DIR}/translations/quillmark_en.ts
  SOURCES ${QM_TRANSLATED_SOURCES}
  OPTIONS -pluralonly -locations none)
