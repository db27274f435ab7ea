/* The program's version numbers, the only copy of them: the resource script's version record
   and the console's --version both take them from here. File and product versions differ on
   purpose. */
#pragma once

#define FILE_VERSION_MAJOR 1
#define FILE_VERSION_MINOR 2
#define FILE_VERSION_PATCH 0
#define FILE_VERSION_BUILD 0

#define PRODUCT_VERSION_MAJOR 1
#define PRODUCT_VERSION_MINOR 0
#define PRODUCT_VERSION_PATCH 1
#define PRODUCT_VERSION_BUILD 0

#define VERSION_STRING_(number) #number
#define VERSION_STRING(number) VERSION_STRING_(number)
#define VERSION_TEXT(major, minor, patch, build)                              \
  VERSION_STRING(major) "." VERSION_STRING(minor) "." VERSION_STRING(patch) "." \
  VERSION_STRING(build)

#define FILE_VERSION_TEXT                                                              \
  VERSION_TEXT(FILE_VERSION_MAJOR, FILE_VERSION_MINOR, FILE_VERSION_PATCH, FILE_VERSION_BUILD)
#define PRODUCT_VERSION_TEXT                                                  \
  VERSION_TEXT(PRODUCT_VERSION_MAJOR, PRODUCT_VERSION_MINOR, PRODUCT_VERSION_PATCH, \
               PRODUCT_VERSION_BUILD)
