// Compiled into every program that links the renderer in a sanitizer build.
// Open CASCADE keeps process-lifetime objects it never frees (its memory
// manager's blocks, the STEP reader's editors, the driver tables); the leak
// checker would report them at every exit and fail the program, so leaks
// whose allocation passes through its libraries are not reported, and the
// count of suppressed ones is not printed over the program's own one-line
// error.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libTKernel.so\n"
           "leak:libTKXSBase.so\n"
           "leak:libTKVCAF.so\n"
           "leak:libTKSTEP.so\n"
           "leak:libTKXDESTEP.so\n"
           "leak:libTKXCAF.so\n"
           "leak:libTKLCAF.so\n"
           "leak:libTKCAF.so\n"
           "leak:libTKCDF.so\n";
}
