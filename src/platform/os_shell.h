// Starting other programs: a document or address through the desktop's opener, or a program with an
// argument text. No shell ever sees the texts, so game or player text cannot add commands.
#pragma once

#include <string>
#include <vector>

// Opens file with the desktop's default handler (xdg-open) in directory. The parameters text is not
// passed on: the opener takes a single document. Answers whether the opener started.
bool Shell_Execute(const char* file, const char* parameters, const char* directory);

// Starts program with the arguments text split into separate arguments (see Shell_SplitArguments), in
// directory when given. With wait set, returns once the program has ended, pumping window messages
// (PumpMessages) every 50 ms meanwhile. Answers whether the program started.
bool Shell_ExecuteProgram(const char* program, const char* arguments, const char* directory, bool wait);

// Blanks separate arguments; double or single quotes group text (the quotes themselves are dropped and
// may sit inside an argument); a backslash before a quote gives the quote itself, any other backslash
// stays as it is, so Windows-style paths pass through.
std::vector<std::string> Shell_SplitArguments(const char* text);

// The program Shell_Execute hands documents to ("xdg-open"); tests point it elsewhere.
void Shell_SetOpener(const char* program);
