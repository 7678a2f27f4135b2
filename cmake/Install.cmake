# cmake --install: libskf.so (versioned soname) and libskf-emulated.so, include/skf.h, the
# pkg-config files skf.pc and skf-emulated.pc, the CMake package Skf (Skf::skf,
# Skf::skf-emulated), skf-device-service and its systemd unit.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SKF_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the device service's systemd unit goes (relative to the prefix, or absolute)")

set(skf_installed_libraries)
foreach(library skf skf-emulated)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    list(APPEND skf_installed_libraries ${library})
  endif()
endforeach()
if(NOT skf_installed_libraries)
  return()
endif()

install(TARGETS ${skf_installed_libraries} EXPORT SkfTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/skf.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Files that name the install prefix are finished when they are installed, so that
# "cmake --install <build> --prefix <dir>" writes <dir> into them, not the configured prefix.
set(SKF_INSTALL_PREFIX_MARK "@SKF_INSTALL_PREFIX@")
function(skf_install_with_prefix staged destination)
  get_filename_component(name ${staged} NAME)
  set(finished ${PROJECT_BINARY_DIR}/install-finished/${name})
  install(CODE "file(READ \"${staged}\" text)
string(REPLACE \"${SKF_INSTALL_PREFIX_MARK}\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
file(WRITE \"${finished}\" \"\${text}\")")
  install(FILES ${finished} DESTINATION ${destination})
endfunction()

# pkg-config: paths relative to ${prefix} when the install directories are.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(SKF_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(SKF_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(SKF_PC_PREFIX "${SKF_INSTALL_PREFIX_MARK}")
foreach(library ${skf_installed_libraries})
  set(SKF_PC_NAME ${library})
  set(SKF_PC_LIBRARY ${library})
  if(library STREQUAL "skf")
    set(SKF_PC_DESCRIPTION "GM/T 0016 smart-key interface over a USB token")
  else()
    set(SKF_PC_DESCRIPTION "GM/T 0016 smart-key interface over the emulated software token")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/skf.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
  skf_install_with_prefix(${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The CMake package.
set(skf_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Skf)
install(EXPORT SkfTargets NAMESPACE Skf:: DESTINATION ${skf_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/SkfConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/SkfConfig.cmake INSTALL_DESTINATION ${skf_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/SkfConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/SkfConfig.cmake ${PROJECT_BINARY_DIR}/cmake/SkfConfigVersion.cmake
        DESTINATION ${skf_package_dir})

# The device service and its unit, named after the service name the library asks systemd for.
if(TARGET skf-device-service)
  install(TARGETS skf-device-service RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  file(STRINGS ${PROJECT_SOURCE_DIR}/transport/built_in_config.h skf_service_line
       REGEX "^[ \t]*\"[A-Za-z0-9_]+_DeviceService_[A-Za-z0-9_]+\",")
  string(REGEX REPLACE "^[ \t]*\"([^\"]+)\",.*$" "\\1" SKF_DEVICE_SERVICE_NAME "${skf_service_line}")
  if(NOT SKF_DEVICE_SERVICE_NAME)
    message(FATAL_ERROR "the device service name was not found in transport/built_in_config.h")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_SBINDIR}")
    set(SKF_DEVICE_SERVICE_PATH "${CMAKE_INSTALL_SBINDIR}/skf-device-service")
  else()
    set(SKF_DEVICE_SERVICE_PATH "${SKF_INSTALL_PREFIX_MARK}/${CMAKE_INSTALL_SBINDIR}/skf-device-service")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/service/skf-device-service.service.in
                 ${PROJECT_BINARY_DIR}/systemd/${SKF_DEVICE_SERVICE_NAME}.service @ONLY)
  skf_install_with_prefix(${PROJECT_BINARY_DIR}/systemd/${SKF_DEVICE_SERVICE_NAME}.service ${SKF_SYSTEMD_UNIT_DIR})
endif()
