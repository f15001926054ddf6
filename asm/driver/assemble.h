// The whole assembler run, callable from main and from test harnesses.
#pragma once

// Runs the assembler with a command line; returns (or, through ProcessExit,
// ends with) the exit status.
int RunAssembler(int argc, char** argv);

// Puts the assembler context back to its state at program start, so that a
// harness can run the assembler again in the same process.
void ResetAssembler();
