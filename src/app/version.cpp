/*
 * Defines the version texts and home page address that `version.h` declares.
 */
#include "version.h"

const char* const VELORIN_VERSION = "2.4";
const char* const VELORIN_VERSION_TEXT = "Version 2.4 ";
const char* const VELORIN_HOME_PAGE = "https://velorin.example.org/";
