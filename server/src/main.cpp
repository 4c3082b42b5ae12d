// The server program.
#include "server/src/program_entry.h"

int main(int argc, char** argv) { return korvelandine_main(argc, argv); }
