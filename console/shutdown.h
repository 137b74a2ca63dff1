// The door's exit routine, registered by door start-up once the port is
// open: the caller's colour reset, one second's pause, the port released
// with DTR left up, and a blank local screen.
#ifndef CONSOLE_SHUTDOWN_H
#define CONSOLE_SHUTDOWN_H

void DoorExitHandler();

#endif
