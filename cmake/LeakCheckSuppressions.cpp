// Built into every executable of a sanitizer build. The leak checker reports at each exit, and
// ends the program with exit code 1, what libraries the project does not own keep: fontconfig
// (2.14) loses a few hundred bytes while it reads its configuration when the XDG folders lie
// at long paths, as the stand-in homes of the tests in the build folder do.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Nor does it list the suppressions it used: tests compare what programs print.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
