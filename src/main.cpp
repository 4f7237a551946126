/*
 * Program entry point: passes the arguments to run and returns its exit code.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return velmora::run(argc, argv); }
