// The end of a request in the FastCGI responder: endProcess throws it, the
// worker's loop catches it, and the frames of the request are unwound on
// the way (their strings and other locals are destroyed).
#pragma once

struct RequestEnd {
};
