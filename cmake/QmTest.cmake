# qm_add_test(NAME source... LIBS lib... [ENV VAR=value...] [LABELS label...])
# One Qt Test program, run offscreen by CTest. Its CTest labels are LABELS, or
# else those of its area (QM_TEST_LABELS, set by tests/CMakeLists.txt):
#   unit     fast, no window shown and no service process (ctest -L unit)
#   window   drives the real main window or its dialogs
#   service  runs against the reference service (added for every test that
#            depends on quillmark-server)
#   install  checks an installed tree
function(qm_add_test name)
  cmake_parse_arguments(T "" "" "LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE qm_testsupport Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS ${QM_TEST_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES
    # A hung test function aborts with a stack trace well before CTest's limit.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=120000;${T_ENV}"
    TIMEOUT 600
    LABELS "${T_LABELS}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _qm_label_service [[${name}]])")
endfunction()

# Run at the end of the test's folder, once its dependencies are declared:
# a program that depends on the reference service's target is labelled
# "service" (not "unit").
function(_qm_label_service name)
  get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
  if(deps AND "quillmark-server" IN_LIST deps)
    get_test_property(${name} LABELS labels)
    list(REMOVE_ITEM labels unit)
    list(APPEND labels service)
    list(REMOVE_DUPLICATES labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
