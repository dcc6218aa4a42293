# Node and npm build the web console and run the tests written for Node. The
# oldest Node they work with is the "engines" entry of web/package.json; an
# older one stops the configure step here rather than failing in the tests.
# Looked up on every configure, so that a Node put first in PATH since counts.
find_program(ORVANE_NODE node NO_CACHE)
find_program(ORVANE_NPM npm NO_CACHE)
if(NOT ORVANE_NODE OR NOT ORVANE_NPM)
  message(FATAL_ERROR "Node and npm are needed for the web console: scripts/setup.sh installs "
                      "Debian's nodejs and npm (make runs it)")
endif()
file(READ ${PROJECT_SOURCE_DIR}/web/package.json web_package)
string(JSON node_wanted GET "${web_package}" engines node)
string(REGEX REPLACE "^>= *" "" node_minimum "${node_wanted}")
execute_process(COMMAND ${ORVANE_NODE} --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(NOT node_version MATCHES "^[0-9]+\\.[0-9]+" OR node_version VERSION_LESS node_minimum)
  message(FATAL_ERROR "${ORVANE_NODE} is Node '${node_version}', but the web console's build and "
                      "tests need Node ${node_minimum} or later (Debian 12's nodejs package is "
                      "18.20): remove the older Node or put a newer one first in PATH, then run "
                      "make again")
endif()

# npm keeps its cache and logs in the build folder instead of the user's home.
set(ORVANE_NPM_ENV npm_config_cache=${CMAKE_BINARY_DIR}/npm-cache npm_config_update_notifier=false)
