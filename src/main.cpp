#include "runtime/entry.h"

int main(int argc, char** argv) { return QuillvaneMain(argc, argv); }
