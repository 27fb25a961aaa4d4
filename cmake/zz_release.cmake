# The release this build is, from the top entry of the package's changelog
# (packaging/debian/changelog): it must be this version, so that a new version cannot go out
# without its entry; its date is the one the manual page shows (ZZ_RELEASE_DATE, "25 Dec 2026"),
# and its signature names the package's maintainer (ZZ_MAINTAINER).
set(ZZ_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${ZZ_CHANGELOG} zz_top LIMIT_COUNT 1)
file(STRINGS ${ZZ_CHANGELOG} zz_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT zz_top MATCHES "^zarididaz \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${ZZ_CHANGELOG}: the top entry is not version ${PROJECT_VERSION}")
endif()
if(NOT zz_trailer MATCHES "^ -- (.+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "${ZZ_CHANGELOG}: no signature and date in '${zz_trailer}'")
endif()
set(ZZ_MAINTAINER "${CMAKE_MATCH_1}")
set(ZZ_RELEASE_DATE "${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}")
