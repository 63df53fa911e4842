// A library that the stand-in grddrv-dep imports: where Drivemate lets the vendor's library find
// its own imports (its directory and System32 only, never PATH or the current directory).

extern "C" __declspec(dllexport) int GrdDepPresent()
{
    return 1;
}
