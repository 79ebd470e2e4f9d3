# Sourced by the scripts that run the launcher or its tests: no session bus for them. Without an
# address libdbus leaks a little, which the sanitizer build's leak checker reports (exit code 1).
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
