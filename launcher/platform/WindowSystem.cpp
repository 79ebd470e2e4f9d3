#include "Platform.h"

#include <QOpenGLContext>

namespace platform {

void useRasterWindowsOnly()
{
    // The X11 integration settles on an OpenGL integration once, when it is first asked, and
    // by default it asks at the first window, loading a GL driver for a window that only the
    // raster engine draws. Asking now, with "none" in the variable it reads, fixes that choice;
    // the variable goes again at once, so programs started later do not inherit it.
    static const char kVariable[] = "QT_XCB_GL_INTEGRATION";
    if (qEnvironmentVariableIsSet(kVariable))
        return;
    qputenv(kVariable, "none");
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(kVariable);
}

} // namespace platform
