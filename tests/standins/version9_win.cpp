// A program file whose version resource says 9.0.0.0: newer than any
// Kelvarin.exe the tests build. It does nothing when run.
#include <windows.h>

int wmain() { return 0; }
