// The listening socket and the pre-forked workers of the FastCGI responder.
#pragma once

#include <string>

// Opens a listening socket at address: "HOST:PORT" with an IPv4 address, or
// the path of a unix socket, made with mode (a stale socket file there is
// replaced; one that a process still listens on is not). Returns the
// descriptor, or -1 with the reason on standard error.
int openListener(const std::string &address, unsigned mode);

// Removes the socket file of a unix socket address.
void removeListener(const std::string &address);

// Runs serve(listenFd) in count worker processes and replaces each that ends
// (a crashed worker, one killed) while the supervisor runs. SIGTERM or
// SIGINT to the supervisor passes SIGTERM to the workers, which end after
// their current request, stops the socket from taking new connections and
// waits for them all. Returns the supervisor's exit status.
int superviseWorkers(int count, int listenFd, void (*serve)(int listenFd));
