#pragma once
// Bounds for waits on events (a file, a line, a window, a process end). They only cap a wait
// that has gone wrong, so they are generous: a slow sanitizer build on a busy two-core machine
// must never reach them.

constexpr int kGenerousWaitMs = 120000;
