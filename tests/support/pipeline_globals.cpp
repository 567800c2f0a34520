// The pipeline's console switches, which each program's main defines; tests run with both off.
#include "common.h"

bool g_verboseFlg = false;
bool g_diagnosticFlg = false;
