// A library, not a program: the build signs it and names the copy .exe, so the tests can serve a
// file that passes the signature check but that Windows will not start.
#include <windows.h>

extern "C" __declspec(dllexport) int tovix_probe() { return 7; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
