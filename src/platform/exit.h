// How a request's process ends, once its response is written. The
// deliverables end the process; a fuzzing build links another definition
// that returns control to its harness instead.
#pragma once

[[noreturn]] void endProcess(void);
