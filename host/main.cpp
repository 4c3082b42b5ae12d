// The server program.
#include "host/program_entry.h"

int main(int argc, char** argv) { return korvelandine_main(argc, argv); }
