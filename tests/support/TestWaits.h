#pragma once
// The bound for every wait on an event (a file, a line, a window, a process end). It only caps
// a wait that has gone wrong, so it is generous: a slow sanitizer build on a machine running
// twice as much work as it has cores must never reach it.

constexpr int kGenerousWaitMs = 120000;
