#include "front/entry.h"

int main(int argc, char** argv) { return pixfeed::ProgramEntry(argc, argv); }
