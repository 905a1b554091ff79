// The listening socket and the pre-forked workers of the FastCGI responder.
#pragma once

#include <string>

// Opens a listening socket at address: "HOST:PORT" with an IPv4 address, or
// the path of a unix socket, made with mode (a stale socket file there is
// replaced; one that a process still listens on is not). Returns the
// descriptor, or -1 with the reason on standard error.
int openListener(const std::string &address, unsigned mode);

// Removes the unix socket file that openListener made, if its path still
// names that file (device and inode as bound), and nothing else.
void removeListener(void);

// Runs serve(listenFd) in count worker processes and keeps count of them
// running: a place whose worker ended is filled again, a fork that fails is
// tried again after a pause that grows to some seconds. SIGHUP replaces the
// workers one by one, each after its current request. SIGTERM or SIGINT
// stops: the socket, when openListener made it, takes no new connections
// (one handed over keeps them for the next instance), each worker ends
// after its current request, and those still busy after stopSeconds are killed. A
// unix socket file that is no longer the one openListener made ends the
// supervisor the same way. No worker outlives the supervisor. Returns the
// exit status: 0 after a stop that was asked for, 1 after a fault.
int superviseWorkers(int count, int listenFd, int stopSeconds, void (*serve)(int listenFd));
