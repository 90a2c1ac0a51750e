/*
 * Hands the command line to zdk::pick::run_pick and exits with its status.
 */
#include "zdkpick/zdkpick.h"

int main(int argc, char** argv) { return zdk::pick::run_pick(argc, argv); }
