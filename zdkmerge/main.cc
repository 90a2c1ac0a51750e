/*
 * Hands the command line to zdk::run_tool and exits with its status.
 */
#include "zdkmerge/run_tool.h"

int main(int argc, char** argv) { return zdk::run_tool(argc, argv); }
