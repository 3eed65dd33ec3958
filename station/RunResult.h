#ifndef RUNRESULT_H
#define RUNRESULT_H

// How a board's run ended, one word from the run to every front end: the recorder keeps it, the
// listeners are told it, a port's row shows it. PortHeld: another process held the port, so the
// run never touched the board. A value, for any thread.
enum class RunResult { Passed, Failed, PortHeld, Interrupted };

#endif // RUNRESULT_H
