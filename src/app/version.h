#pragma once

// The version line of the About box, trailing space included.
extern const char* const VELORIN_VERSION_TEXT;
// The bare version number, as --version shows it.
extern const char* const VELORIN_VERSION;
extern const char* const VELORIN_HOME_PAGE;
