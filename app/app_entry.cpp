// The application library's exported surface. Everything else is hidden.
extern "C" __attribute__((visibility("default"))) const char* tpos_app_version() { return TPOS_APP_VERSION; }
