# Run by ctest after a Linux-only binary's cases are listed: gives each case
# of kovira_listing the labels kovira_labels ("linux-only" among them).
if(EXISTS "${kovira_listing}")
    file(STRINGS "${kovira_listing}" kovira_cases REGEX "^add_test\\(\\[=\\[")
    foreach(kovira_case IN LISTS kovira_cases)
        string(REGEX REPLACE "^add_test\\(\\[=\\[(.*)\\]=\\] .*" "\\1" kovira_case "${kovira_case}")
        set_tests_properties("${kovira_case}" PROPERTIES LABELS "${kovira_labels}")
    endforeach()
endif()
