/*
 * Hands the command line to run_info and returns its status.
 */
#include "zdkinfo/zdkinfo.h"

int main(int argc, char** argv) { return zdk::info::run_info(argc, argv); }
