/*
 * Hands the arguments to runShell, whose result becomes the exit status.
 */
#include "shell.h"

int main(int argc, char** argv) { return tessivo::host::runShell(argc, argv); }
