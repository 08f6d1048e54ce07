# cmake -DKORVANE_SOURCE=<source> -DWORK=<scratch> [-DG=<generator>] -P KernelHeadersSearch.cmake
#
# Configures a small project around drivers/ with the search pointed at a
# fake tree (usr/src, boot), the way a newcomer meets it: a configure before
# the kernel packages are installed, then the packages, then a configure or
# a build again. Ends with a FATAL_ERROR that says what went wrong.
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/project")
file(WRITE "${WORK}/project/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.20)
project(kernel_headers_search C)
add_subdirectory("${KORVANE_SOURCE}/drivers" drivers)
if(TARGET dspdrv_module AND TARGET relaydrv_module)
  set(modules "modules")
else()
  set(modules "none")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/modules.txt" "${modules} ${KORVANE_KDIR}")
add_custom_target(nothing)
]=])

set(failures "")
macro(fail text)
  string(APPEND failures "  ${case}: ${text}\n")
endmacro()

# The packages: headers with a kbuild Makefile, and the matching image.
function(install_kernel tree version)
  file(MAKE_DIRECTORY "${tree}/usr/src/linux-headers-${version}-amd64" "${tree}/boot")
  file(WRITE "${tree}/usr/src/linux-headers-${version}-amd64/Makefile" "# kbuild\n")
  file(WRITE "${tree}/boot/vmlinuz-${version}-amd64" "")
endfunction()

# configure(<build> [-D...]): the configure's stderr in `err`, and in
# `modules` "modules <dir>" or "none <dir>" as the project saw it.
macro(configure build)
  execute_process(COMMAND ${CMAKE_COMMAND} -G "${G}" -S "${WORK}/project" -B "${build}"
                          "-DKORVANE_SOURCE=${KORVANE_SOURCE}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("configure failed: ${out}${err}")
  endif()
  file(READ "${build}/modules.txt" modules)
endmacro()

# The one line that says the modules are left out, and why.
macro(expect_left_out why)
  string(REPLACE ";" "," text "${err}")
  string(REGEX MATCHALL "[^\n]*[Kk]ernel modules[^\n]*left out[^\n]*" lines "${text}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    fail("want one line saying the modules are left out, got:\n${err}")
  elseif(NOT lines MATCHES "${why}")
    fail("the line does not say why ('${why}'): ${lines}")
  endif()
  if(NOT modules MATCHES "^none")
    fail("module targets without headers: ${modules}")
  endif()
endmacro()

macro(expect_modules kdir)
  if(NOT modules STREQUAL "modules ${kdir}")
    fail("want the module targets against ${kdir}, got '${modules}'")
  endif()
  if(err MATCHES "left out")
    fail("says the modules are left out:\n${err}")
  endif()
endmacro()

if(NOT G)
  set(G "Ninja")
endif()

# A configure before the packages, then the configure scripts/setup runs
# after installing them: the second searches again.
set(case "configure, install, configure")
set(tree "${WORK}/tree1")
file(MAKE_DIRECTORY "${tree}/usr/src" "${tree}/boot")
configure("${WORK}/b1" "-DKORVANE_KSEARCH_ROOT=${tree}")
expect_left_out("linux-headers")
install_kernel("${tree}" 9.9.1)
configure("${WORK}/b1")
expect_modules("${tree}/usr/src/linux-headers-9.9.1-amd64")

# The same, but only a build after the install: it configures again by
# itself.
set(case "configure, install, build")
set(tree "${WORK}/tree2")
file(MAKE_DIRECTORY "${tree}/usr/src" "${tree}/boot")
configure("${WORK}/b2" "-DKORVANE_KSEARCH_ROOT=${tree}")
expect_left_out("linux-headers")
install_kernel("${tree}" 9.9.2)
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/b2" --target nothing
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${WORK}/b2/modules.txt" modules)
if(NOT status EQUAL 0)
  fail("build failed: ${out}${err}")
endif()
expect_modules("${tree}/usr/src/linux-headers-9.9.2-amd64")

# A cache that already holds an empty value, or a folder that holds no
# kernel headers, is searched again.
set(tree "${WORK}/tree3")
install_kernel("${tree}" 9.9.3)
set(case "cached empty")
configure("${WORK}/b3" "-DKORVANE_KSEARCH_ROOT=${tree}" "-DKORVANE_KDIR=")
expect_modules("${tree}/usr/src/linux-headers-9.9.3-amd64")
set(case "cached non-headers folder")
configure("${WORK}/b4" "-DKORVANE_KSEARCH_ROOT=${tree}" "-DKORVANE_KDIR=${WORK}/project")
expect_modules("${tree}/usr/src/linux-headers-9.9.3-amd64")

# A headers folder given by hand is kept.
set(case "given by hand")
set(own "${WORK}/own-headers")
file(MAKE_DIRECTORY "${own}")
file(WRITE "${own}/Makefile" "# kbuild\n")
configure("${WORK}/b5" "-DKORVANE_KSEARCH_ROOT=${tree}" "-DKORVANE_KDIR=${own}")
expect_modules("${own}")

if(failures)
  message(FATAL_ERROR "kernel headers search:\n${failures}")
endif()
message("kernel headers search: every case passed")
