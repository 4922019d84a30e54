// Last pass of the run-time compiler: turns a checked parse tree into bytecode for the virtual
// machine in one walk, tracking the type of every value the code leaves on the value stack.
#pragma once

class CCode;
struct TreeNode;

// Generates the code's tree (a program or an expression) into its bytecode. A constant code is
// left as it is; a program that produces nothing gets no bytecode.
void Code_Generate(CCode* code);

// The compiler of the virtual machine: the front end, then the generator.
bool Code_CompileForVM(CCode* code);

// Installs the run-time compiler and the code runner for the chosen engine (the virtual machine, or
// the tree interpreter with -oldexec) and the with-statement handlers of the machine.
void Code_InstallCompiler();
